/*
 * Drives the DSP updater's window against a pedal played over a pseudo-terminal, and checks the
 * bytes it sends, the notices it shows and the state it is left in. Rig joins the window, the
 * pedal, a temporary folder and the trace; answers to file dialogs are queued in its prompts
 * before the click that asks for them. An upload runs inside that click, so whatever has to happen
 * meanwhile is set up first, as a timer or as a whenReceived callback. Once the click returns, the
 * received bytes, notices and trace lines are compared with what was expected.
 */
#include "core/dsp_upload.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "dsp_updater/dsp_updater_window.h"
#include "support/hex_writer.h"
#include "support/pacing.h"
#include "support/pedal_rig.h"
#include "support/scripted_prompts.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <vector>

using namespace kv;

namespace {
// An Intel HEX file of `count` bytes, values 0, 1, 2, ...
QByteArray hexFile(int count, int at = 0) {
    QByteArray data;
    // char(i) wraps after 255, so a long image repeats the same run: hexFile(40) holds 0 to 39,
    // and byte 256 of hexFile(2400) is 0 again.
    for (int i = 0; i < count; ++i)
        data.append(char(i));
    return intelHexOf(data, at, "\r\n");
}

QByteArray withoutEnd(const QByteArray& hex) {
    // Cutting at the end record lets the records of a second image follow in the same file, which
    // is how an image with a hole is made below.
    return hex.left(hex.indexOf(":00000001FF"));
}

// A QVERIFY that fails here marks the test as failed but returns from this helper alone. The file
// is closed when f goes out of scope, so the bytes are on disk before the window reads them.
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray labelText(int lines) {
    QByteArray t;
    for (int i = 0; i < lines; ++i)
        t += i < 16 ? QByteArray("Prog ") + QByteArray::number(i) + "\n"
                    : QByteArray(i % 2 ? "1\n" : "0\n");
    return t;
}

// The updater with its pedal on a pty, identified.
struct Rig : PedalRig<DspUpdaterWindow> {
    QTemporaryDir dir;
    kv::TraceCapture trace;
    // The base class is built first, then dir and trace; polling starts in the body, so the trace
    // is already listening when the link begins to work.
    Rig() : PedalRig(Options{}) { w.link().startPolling(0); }
    QString file(const QString& name) const { return dir.filePath(name); }
};

} // namespace

// Each test builds its own window, so no choice of memory, file or port carries over from one to
// the next.
class TestDspUpdater : public QObject {
    Q_OBJECT
  private slots:
    void startsIdle() {
        ScriptedPrompts prompts;
        kv::TraceCapture trace;
        // An empty port list keeps the window unconnected, the state in which a click on Update
        // Pedal has to be refused.
        DspUpdaterWindow w(prompts, [] { return QStringList{}; });
        QCOMPARE(w.windowTitle(), QString("Kestova DSP Updater Version 1.0.0"));
        // 600 x 160, or larger where this machine's fonts need the room.
        QCOMPARE(w.size(), QSize(600, 160).expandedTo(w.layout()->sizeHint()));
        // Equal minimum and maximum sizes mean that the window cannot be resized.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(trace.lines.value(0), QString("OS is Linux"));
        QVERIFY(trace.lines.value(1).startsWith("Resource path: ") &&
                trace.lines.value(1).endsWith("/"));
        QCOMPARE(w.nameLabel->text(), DspUpdaterWindow::helpMessage);
        QVERIFY(w.pb1->isHidden());
        // MEM2 is chosen at the start, so the tests below that do not click mem1Button upload to
        // MEM2.
        QCOMPARE(w.memVar, 2);
        QVERIFY(w.mem2Button->isChecked());
        QCOMPARE(w.connectedLabel->text(), QString("Not Connected"));
        QCOMPARE(w.serialPortLabel->text(), QString("Select Serial Port ->"));

        w.mem1Button->click();
        w.mem1Button->click(); // again: traced again, nothing else
        // mid(2) skips the two start-up lines checked above. Comparing all the rest shows that the
        // clicks traced nothing more.
        QCOMPARE(trace.lines.mid(2), (QStringList{"Selected MEM1", "Selected MEM1"}));
        QCOMPARE(w.memVar, 1);

        w.updateButton->click();
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices[0].title, QString("Error"));
        QCOMPARE(prompts.notices[0].text,
                 QString("You must be connected to the pedal via USB\n"
                         "Check your USB cable and choose the correct Serial Port"));
        // The connection is checked before a file is asked for, so no file dialog has opened.
        QVERIFY(prompts.dialogTitles.isEmpty());
    }

    void uploadToMem1WithContactReplies() {
        Rig rig;
        QCOMPARE(rig.w.connectedLabel->text(), QString("   Connected   "));
        // With MEM1 chosen the file's name does not matter: a file called MEM2.hex is taken and
        // sent to MEM1.
        write(rig.file("MEM2.hex"), hexFile(40));
        write(rig.file("MEM2.lbl"), labelText(24)); // MEM1 never looks at it
        rig.w.mem1Button->click();
        rig.prompts.fileAnswers = {rig.file("MEM2.hex")};
        rig.trace.lines.clear();

        QList<int> barValues;
        // Starts as true so that the check at the end also fails if the callback that tries to
        // close the window never runs.
        bool closed = true;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            if (!rig.w.pb1->isHidden())
                barValues << rig.w.pb1->value();
        });
        // Messages go out 0.2 s apart, so a look at the bar every 50 ms catches each value it
        // rests on.
        sampler.start(50);
        // The pedal says hello in the wait after the preface, which has no line end: the reply
        // must wait until the first data record is out. Then hello after the first data record,
        // and again after the second.
        rig.pedal.whenReceived([](const QByteArray& got) { return got == "HX0"; },
                               [&] { rig.pedal.send("hello\n"); });
        const auto records = [](const QByteArray& got) { return got.count("!!,"); };
        rig.pedal.whenReceived(
            [&](const QByteArray& got) { return records(got) >= 1; },
            [&] {
                rig.pedal.send("hello\n");
                QTest::mouseClick(rig.w.updateButton, Qt::LeftButton); // ignored while uploading
                closed = rig.w.close();
                // Registered from inside the first callback, so it starts to watch for the second
                // record after the first hello has been answered to the stream.
                rig.pedal.whenReceived([&](const QByteArray& got) { return records(got) >= 2; },
                                       [&] { rig.pedal.send("hello\n"); });
            });
        // Returns when the upload is over and its notices have been answered; the sampler and the
        // pedal's callbacks run in the meantime.
        rig.w.updateButton->click();
        sampler.stop();

        // A record is its address, the count 16 and sixteen values. The 40 bytes fill two records
        // and half a third, which holds 32 to 39 and is filled up with eight 255s.
        const QByteArray expected =
            "HX0"
            "!!,0,16,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"
            "!!,16,16,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n"
            "!!,32,16,32,33,34,35,36,37,38,39,255,255,255,255,255,255,255,255\n"
            "HEXEND\n";
        // The three extra bytes are the three "R" replies, one for each hello.
        QVERIFY(rig.pedal.waitFor(
            [&](const QByteArray& got) { return got.size() >= expected.size() + 3; }));
        QByteArray got = rig.pedal.received();
        // Each "R" falls between two data records, never inside a message.
        for (qsizetype i = got.indexOf('R'); i >= 0; i = got.indexOf('R', i + 1)) {
            QVERIFY(got.at(i - 1) == '\n' || got.at(i - 1) == 'R');
            QVERIFY(got.mid(i + 1).startsWith("!!,") || got.mid(i + 1).startsWith("R"));
        }
        QCOMPARE(got.count('R'), 3);
        QVERIFY2(got.startsWith("HX0!!,0,16,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\nR"),
                 got.left(60).constData());
        // No message holds a capital R, so with the replies taken out the stream must equal the
        // plain upload.
        got.replace("R", "");
        QCOMPARE(got, expected);

        // The two notices are the reminder about the power supply and the report at the end. A
        // MEM1 upload says nothing about labels.
        QCOMPARE(rig.prompts.notices.size(), 2);
        QCOMPARE(rig.prompts.notices[0].text,
                 QString("Before proceeding, please ensure your Kestova has its 12V power "
                         "supply connected and turned on."));
        QCOMPARE(rig.prompts.dialogTitles, QStringList{"Select a MEM1.hex file to open"});
        QCOMPARE(rig.prompts.notices[1].text,
                 QString("DSP Upload to MEM1 completed.\nAfter updating MEM2 the new program names "
                         "and knob labels will "
                         "only take effect after you power off your Kestova and re-start it."));
        QVERIFY(!closed);
        // One line, although the button was clicked again during the upload: the second click was
        // dropped and not kept for later.
        QCOMPARE(rig.trace.lines.count("Update Pedal button clicked"), 1);
        QCOMPARE(rig.trace.lines.mid(0, 6),
                 (QStringList{"Update Pedal button clicked", rig.file("MEM2.hex"), "40",
                              "DSP Updater is sending DSP code to your Kestova", "HX0",
                              "!!,0,16,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"}));
        QVERIFY(!rig.trace.lines.join("").contains("Labels filename"));
        QVERIFY(rig.w.pb1->isHidden());
        QCOMPARE(rig.w.nameLabel->text(), DspUpdaterWindow::helpMessage);
        QVERIFY(rig.w.updateButton->isEnabled());
        // The three records start at bytes 0, 16 and 32 of 40, which is 0, 40 and 80 percent.
        QVERIFY(barValues.contains(0) && barValues.contains(40) && barValues.contains(80));
        QVERIFY(!barValues.contains(100));
    }

    void uploadToMem2WithLabelsAndPacing() {
        Rig rig;
        write(rig.file("MEM2.hex"), hexFile(20));
        QByteArray labels = labelText(24);
        labels.chop(1); // the 24th line ends the file without a line end
        // The line end in the pattern keeps the match to the sixth line, so the other names stay
        // as they were.
        labels.replace("Prog 5\n", "Prog 5 Lead Crunch Deluxe\n"); // goes out cut to 16
        write(rig.file("MEM2.lbl"), labels);
        rig.prompts.fileAnswers = {rig.file("MEM2.hex")};
        // What the bar says while it waits and while the names go out.
        QStringList barTexts;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] {
            const QString text = !rig.w.pb1->isHidden() && rig.w.pb1->isTextVisible()
                                     ? rig.w.pb1->text()
                                     : QString();
            // Each text is kept once, however many samples see it, so the list can be searched for
            // the texts expected below.
            if (!text.isEmpty() && !barTexts.contains(text))
                barTexts << text;
        });
        sampler.start(50);
        rig.w.updateButton->click();
        sampler.stop();
        for (const char* text :
             {"Waiting for the pedal to get ready: 4 s", "Waiting for the pedal to get ready: 1 s",
              "Sending names 1 of 16", "Sending names 16 of 16", "Sending flags 8 of 8"})
            QVERIFY2(barTexts.contains(text), qPrintable(barTexts.join(" | ")));
        QVERIFY(rig.w.pb1->width() <= rig.w.width());
        QCOMPARE(rig.prompts.notices.size(), 3);
        // The long name is reported but does not stop the upload, which goes on with the shortened
        // one.
        QCOMPARE(rig.prompts.notices[1].text,
                 QString("One name in the labels file is longer than 16 characters; the pedal "
                         "takes the first 16:\nline 6, \"Prog 5 Lead Crunch Deluxe\", goes out as "
                         "\"Prog 5 Lead Crun\"."));

        QByteArray expected =
            "HX1!!,0,16,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n"
            "!!,16,16,16,17,18,19,255,255,255,255,255,255,255,255,255,255,255,255\nHEXEND\n";
        // Every name goes out exactly 16 characters long: "Prog 3" is followed by ten spaces.
        for (int k = 0; k < 16; ++k)
            expected += "!L" + QByteArray::number(k) + ":" +
                        (k == 5 ? QByteArray("Prog 5 Lead Crun")
                                : QByteArray("Prog " + QByteArray::number(k)).leftJustified(16)) +
                        "\n";
        for (int n = 8; n < 15; ++n)
            expected += "!F" + QByteArray::number(n) + ":" + (n % 2 ? "1" : "0") + "\n\n";
        expected += "!F15:1\n";
        QVERIFY(rig.pedal.waitFor(
            [&](const QByteArray& got) { return got.size() >= expected.size(); }));
        QCOMPARE(rig.pedal.received(), expected);
        QCOMPARE(rig.prompts.notices.last().text.left(30),
                 QString("DSP Upload to MEM2 completed.\n"));
        // The labels file is looked for beside the chosen image, under the same name with the
        // ending .lbl.
        QVERIFY(rig.trace.lines.contains("Labels filename is: " + rig.file("MEM2.lbl")));
        QVERIFY(rig.trace.lines.contains("Final: <Prog 3          >"));

        // Pauses: 4.0 s after the preface, 0.2 s after every other message, judged by when each
        // message began at the far end.
        std::vector<PtyPedal::Clock::time_point> starts;
        char prev = '\n';
        qsizetype at = 0;
        // A message gets the time of the chunk that brought its first byte. The second "!" of "!!"
        // follows a "!" and not a line end, so a record counts once; index 3 is the first record,
        // which follows the preface without a line end.
        for (const auto& chunk : rig.pedal.chunks())
            for (char c : chunk.bytes) {
                // Byte 0, then every "!" that begins a record or the H of HEXEND.
                if (at == 0 || ((c == '!' || c == 'H') && (prev == '\n' || at == 3)))
                    starts.push_back(chunk.at);
                prev = c;
                ++at;
            }
        // The preface, two data records, HEXEND, sixteen names and eight flags: 28 messages.
        QCOMPARE(int(starts.size()), 1 + 2 + 1 + 16 + 8);
        std::vector<int> pauses(starts.size(), 200);
        // Entry 1 stands for the pause between the preface and the first record.
        pauses[1] = 4000;
        const QString fault = pacingFault(starts, pauses);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void refusedBeforeAnythingIsSent() {
        Rig rig;
        write(rig.file("bad.hex"), ":0400000001020304F2\n:0400040001020304FF\n:00000001FF\n");
        // Bytes 0 to 15 and 64 to 79, with nothing between them.
        write(rig.file("gap.hex"), withoutEnd(hexFile(16)) + hexFile(16, 64));
        // No MEM2.lbl is written beside this one, so the labels are what is missing.
        write(rig.file("MEM2.hex"), hexFile(16));
        QDir(rig.dir.path()).mkdir("short");
        write(rig.file("short/MEM2.hex"), hexFile(16));
        write(rig.file("short/MEM2.lbl"), labelText(23));

        // The answers are used in order, one for each click; the empty one stands for a cancelled
        // dialog.
        rig.prompts.fileAnswers = {"", rig.file("bad.hex"), rig.file("gap.hex"),
                                   rig.file("MEM2.hex"), rig.file("short/MEM2.hex")};
        rig.w.updateButton->click();
        QCOMPARE(rig.trace.lines.last(), QString("User cancelled"));
        for (int i = 0; i < 4; ++i)
            rig.w.updateButton->click();
        // Gives bytes already on their way time to arrive, so that an empty buffer means nothing
        // was sent.
        QTest::qWait(100);
        QCOMPARE(rig.pedal.received(), QByteArray());

        QStringList errors;
        QStringList details;
        // Notices of other kinds are left out, so the four errors line up with the four refused
        // files.
        for (const auto& n : rig.prompts.notices)
            if (n.title == "Error") {
                errors << n.text;
                details << n.details;
            }
        QCOMPARE(errors.size(), 4);
        QCOMPARE(errors[0], QString("The file %1 is not a valid Intel HEX file.\nLine 2: checksum "
                                    "mismatch.\nNothing was sent.")
                                .arg(rig.file("bad.hex")));
        QVERIFY(errors[1].startsWith(
            QString("The file %1 does not hold one continuous program").arg(rig.file("gap.hex"))));
        QCOMPARE(
            errors[2],
            QString("The labels file is missing.\nMake sure you choose the correct MEM2.hex file"));
        // Where it looked is in the details.
        QCOMPARE(details[2], "Looked for the labels file at " + rig.file("MEM2.lbl"));
        QVERIFY(errors[3].startsWith(QString("The labels file %1 is incomplete: it holds 23 lines")
                                         .arg(rig.file("short/MEM2.lbl"))));
        QVERIFY(rig.w.pb1->isHidden());
        QCOMPARE(rig.w.nameLabel->text(), DspUpdaterWindow::helpMessage);
    }

    // An image that cannot be sent is refused with a notice that says why, before a byte goes
    // to the pedal (what is refused, and why, is the core's table).
    void hostileImagesAndLabels_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QByteArray>("labels"); // MEM2's label file
        QTest::addColumn<QString>("notice");
        // The limit is 65,536 bytes. The labels are complete, so the image alone is the reason for
        // the refusal.
        QTest::newRow("image over 64 KiB")
            << hexFile(70000) << labelText(24) << "holds a program of 70000 bytes";
    }
    void hostileImagesAndLabels() {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, labels);
        QFETCH(QString, notice);
        Rig rig;
        write(rig.file("MEM2.hex"), image);
        write(rig.file("MEM2.lbl"), labels);
        rig.prompts.fileAnswers = {rig.file("MEM2.hex")};
        rig.w.updateButton->click();
        QCOMPARE(rig.prompts.notices.last().title, QString("Error"));
        QVERIFY2(rig.prompts.notices.last().text.contains(notice),
                 qPrintable(rig.prompts.notices.last().text));
        QVERIFY(rig.prompts.notices.last().text.endsWith("Nothing was sent."));
        QTest::qWait(100);
        QCOMPARE(rig.pedal.received(), QByteArray());
        QVERIFY(rig.w.pb1->isHidden());
        QCOMPARE(rig.w.nameLabel->text(), DspUpdaterWindow::helpMessage);
    }

    void longUploadSaysHowLongItTakes() {
        Rig rig;
        write(rig.file("MEM1.hex"), hexFile(2400)); // 150 records: over half a minute
        rig.w.mem1Button->click();
        rig.prompts.fileAnswers = {rig.file("MEM1.hex")};
        QString shown;
        // Unplugging at the first record ends the upload early; the estimate is read just before,
        // while the bar still shows it.
        rig.pedal.whenReceived([](const QByteArray& got) { return got.count("!!,") >= 1; },
                               [&] {
                                   shown =
                                       rig.w.pb1->isTextVisible() ? rig.w.pb1->text() : QString();
                                   rig.pedal.unplug();
                               });
        rig.w.updateButton->click();
        // 150 records at 0.2 s make 30 s and the wait after the preface 4 s; 35 to 37 leaves room
        // for the rest.
        QVERIFY2(shown.contains(QRegularExpression("of about 3[5-7] s$")), qPrintable(shown));
        QVERIFY(!rig.w.pb1->isTextVisible());
    }

    void unpluggedDuringUpload() {
        Rig rig;
        // 160 bytes make ten records, so the cable is pulled with most of them still to come.
        write(rig.file("MEM1.hex"), hexFile(160));
        rig.w.mem1Button->click();
        rig.prompts.fileAnswers = {rig.file("MEM1.hex")};
        rig.pedal.whenReceived([](const QByteArray& got) { return got.count("!!,") >= 2; },
                               [&] { rig.pedal.unplug(); });
        rig.w.updateButton->click();
        QCOMPARE(rig.prompts.notices.last().title, QString("Error"));
        QCOMPARE(rig.prompts.notices.last().text,
                 QString("The upload to MEM1 did not complete: the pedal stopped answering.\n"
                         "Check the cable, choose the serial port again and repeat the update."));
        QVERIFY(rig.w.pb1->isHidden());
        QCOMPARE(rig.w.nameLabel->text(), DspUpdaterWindow::helpMessage);
        QCOMPARE(rig.w.connectedLabel->text(), QString("Not Connected"));
        QVERIFY(rig.w.updateButton->isEnabled());
    }
};

// The test class is declared in this source file, so its moc output has to be included here for
// the program to link.
QTEST_MAIN(TestDspUpdater)
#include "test_dsp_updater.moc"
