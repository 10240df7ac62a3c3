/*
 * Runs the firmware updater's window against three kinds of avrdude: a shell script that behaves
 * as told, the real program on a simulated bootloader, and the real program on a port where nobody
 * answers. ResourceDir lays out the data folder the window looks for and makes it the working
 * directory, so it has to exist before the window does. An update runs inside the click that
 * starts it; what must happen meanwhile comes from timers such as WhenTheBarSays. Other tests call
 * the parts behind the window directly: paths and arguments, the image check, the progress reader
 * and the wording of failures and cancels.
 */
#include "core/avrdude_run.h"
#include "core/busy.h"
#include "core/firmware_image.h"
#include "core/trace.h"
#include "firmware_updater/firmware_updater_window.h"
#include "support/fixture_file.h"
#include "support/hex_writer.h"
#include "support/raw_pty.h"
#include "support/scripted_prompts.h"
#include "support/stk500_bootloader.h"
#include "support/user_input.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include <unistd.h>

using namespace kv;

namespace {
QByteArray toHex(const QByteArray& data) {
    return intelHexOf(data);
}

QByteArray randomBytes(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// Whether a process has ended: gone, or a zombie that nobody has reaped yet.
bool ended(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A pid of 0, which pidIn gives for a missing file, counts as ended too. Check that the pid is
    // above 0 before relying on the answer.
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ")", so the state is
    // looked for after the last one: in "12 (my sh) S 1" it is the S.
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    return state == "Z" || state == "X";
}

// Gives 0 when the file is missing or does not hold a number. The trim takes off the line end that
// echo writes.
qint64 pidIn(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

// Does `act` once, as soon as the bar says `text`. An update runs inside the click that starts
// it, so this looks from a timer; with nothing shown for 20 s it acts anyway (and `seen` stays
// false), so a test that waits in vain fails instead of hanging.
struct WhenTheBarSays {
    // Make the object before the click it is meant to interrupt and keep it alive until that click
    // returns. Its timer is a member, so the callback, which uses this object, stops when it is
    // destroyed.
    QTimer timer;
    QElapsedTimer clock;
    // Tells a test whether act ran because the text came up or because the time was over. Check it
    // after the click.
    bool seen = false;
    bool acted = false;
    WhenTheBarSays(const QProgressBar* bar, const QString& text, std::function<void()> act) {
        clock.start();
        QObject::connect(&timer, &QTimer::timeout, [this, bar, text, act] {
            if (acted)
                return;
            // The whole text must match, and it is looked at every 10 ms, so wait for a text that
            // stays for a while and not for one the bar merely passes through.
            seen = bar->isVisible() && bar->text() == text;
            if (!seen && clock.elapsed() < 20000)
                return;
            // Set before act is called: act may let the event loop run, and the next tick must not
            // act a second time.
            acted = true;
            act();
        });
        timer.start(10);
    }
};

// A resource directory with an awkward name, made the working directory, as outside an install.
struct ResourceDir {
    // Removed with everything in it when the object goes; the destructor body, which leaves the
    // folder, runs before that.
    QTemporaryDir temp;
    QString root;
    // Initialised before the constructor's body changes the directory, so this is the folder to go
    // back to.
    QString previous = QDir::currentPath();
    explicit ResourceDir(bool standIn) {
        root = temp.filePath("my pedal's \"tools\"; v2");
        QDir().mkpath(root + "/data");
        writeFixture(root + "/data/Kestova_Firmware.hex", toHex("firmware"));
        if (standIn) {
            // A stand-in avrdude: records its arguments, says something, exits as told.
            writeFixture(root + "/data/avrLinux/avr/bin/avrdude",
                         "#!/bin/sh\n"
                         "here=\"$(dirname \"$0\")\"\n"
                         "printf '%s\\n' \"$@\" > \"$here/args.txt\"\n"
                         "status=$(cat \"$here/status\" 2>/dev/null || echo 0)\n"
                         "echo \"stand-in avrdude: exit $status\" >&2\n"
                         "sleep 0.1\n" // as long as the window's help line can be seen to change

                         "if [ \"$status\" = hang ]; then exec sleep 60; fi\n"
                         "if [ \"$status\" = slow ]; then exec sleep 10; fi\n"
                         "if [ \"$status\" = kill ]; then kill -9 $$; fi\n"
                         "exit $status\n",
                         QFile::ExeOwner);
            writeFixture(root + "/data/avrLinux/avr/etc/avrdude.conf", "# stand-in\n");
        }
        QDir::setCurrent(root);
    }
    ~ResourceDir() { QDir::setCurrent(previous); }
    QString bin() const { return root + "/data/avrLinux/avr/bin/"; }
    // The script reads this file each time it starts, so the status can change between two clicks.
    // Without the file it exits with 0.
    void setStatus(const QByteArray& s) { writeFixture(bin() + "status", s); }
    // One entry for each argument of the latest run. An empty list means that avrdude has not run
    // since args.txt was last removed.
    QStringList args() const {
        QFile f(bin() + "args.txt");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
        // The script ends each argument with a line end, so the split leaves an empty last entry:
        // "-D\n-PCOM3\n" gives "-D", "-PCOM3" and "".
        lines.removeLast();
        return lines;
    }
};
} // namespace

class TestFirmwareUpdater : public QObject {
    Q_OBJECT
  private slots:
    void pathsForEachSystem() {
        // The two lookups, whether a file exists and where a program is on the path, are passed
        // in. All systems can therefore be checked on one machine without touching its disk.
        auto none = [](const QString&) { return false; };
        auto onPath = [](const QString& n) { return "/usr/bin/" + n; };
        // A program is to be had on the path here, and still the bundled one is named: on Windows
        // and macOS the lookup does not matter.
        const auto win = firmwarePathsFor("Windows", "C:/KV/data", none, onPath);
        QCOMPARE(win.avrdudePath, QString("C:/KV/data/avr/bin/avrdude"));
        QCOMPARE(win.avrConfig, QString("C:/KV/data/avr/etc/avrdude.conf"));
        QCOMPARE(win.firmwareFile, QString("C:/KV/data/Kestova_Firmware.hex"));
        const auto mac = firmwarePathsFor("Darwin", "/A/Contents/Resources/data", none, onPath);
        QCOMPARE(mac.avrdudePath, QString("/A/Contents/Resources/data/avrMac/avr/bin/avrdude"));
        QCOMPARE(mac.avrConfig, QString("/A/Contents/Resources/data/avrMac/avr/etc/avrdude.conf"));
        // Only the system's configuration file exists, so there is no bundled copy, and avrdude
        // and its configuration are both taken from the system.
        const auto linuxSystem = firmwarePathsFor(
            "Linux", "/d", [](const QString& p) { return p == "/etc/avrdude.conf"; }, onPath);
        QCOMPARE(linuxSystem.avrdudePath, QString("/usr/bin/avrdude"));
        QCOMPARE(linuxSystem.avrConfig, QString("/etc/avrdude.conf"));
        // With both copies there, the bundled one wins over the system's.
        const auto linuxBundled = firmwarePathsFor(
            "Linux", "/d", [](const QString&) { return true; }, onPath);
        QCOMPARE(linuxBundled.avrdudePath, QString("/d/avrLinux/avr/bin/avrdude"));
        QCOMPARE(linuxBundled.avrConfig, QString("/d/avrLinux/avr/etc/avrdude.conf"));
        // A system that is not known is reported through the supported flag and not given some
        // other system's paths.
        QVERIFY(!firmwarePathsFor("FreeBSD", "/d", none, onPath).supported);

        // Each argument is an entry of its own, so paths need no quoting. -D keeps avrdude from
        // erasing the whole chip first, and the final ":i" names the file format, Intel HEX.
        QCOMPARE(avrdudeArguments(win, "COM3"),
                 (QStringList{"-CC:/KV/data/avr/etc/avrdude.conf", "-carduino", "-patmega328p",
                              "-b57600", "-D", "-PCOM3",
                              "-Uflash:w:C:/KV/data/Kestova_Firmware.hex:i"}));
    }

    void exitPathsWithAStandIn() {
        ResourceDir res(true);
        ScriptedPrompts prompts;
        kv::TraceCapture trace;
        FirmwareUpdaterWindow w(prompts, [] {
            return QStringList{"/dev/ttyUSB0", "/dev/ttyACM0"};
        });
        QCOMPARE(w.windowTitle(), QString("Kestova Firmware Updater"));
        QCOMPARE(w.size(), QSize(450, 130).expandedTo(w.layout()->sizeHint()));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        const QString data = QDir::toNativeSeparators(res.root + "/data");
        // These five lines come from building the window, before anything is clicked.
        QCOMPARE(trace.lines.mid(0, 5),
                 (QStringList{"Linux", "avrdudePath is: " + data + "/avrLinux/avr/bin/avrdude",
                              "avrConfig path is: " + data + "/avrLinux/avr/etc/avrdude.conf",
                              "dataPath path is: " + data,
                              "Filename is: " + data + "/Kestova_Firmware.hex"}));
        // Entry 1 is the first port, as entry 0 of the menu is not one. Setting the index in code
        // does not emit activated, so the signal is sent by hand and the index set separately.
        emit w.portMenu->activated(1);
        QCOMPARE(trace.lines.last(), QString("You chose: /dev/ttyUSB0"));
        w.portMenu->setCurrentIndex(1);

        QStringList helpDuringRun;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout, [&] { helpDuringRun << w.nameLabel->text(); });
        sampler.start(5);
        res.setStatus("0");
        w.updateButton->click();
        sampler.stop();
        const QStringList expectedArgs{"-C" + data + "/avrLinux/avr/etc/avrdude.conf",
                                       "-carduino",
                                       "-patmega328p",
                                       "-b57600",
                                       "-D",
                                       "-P/dev/ttyUSB0",
                                       "-Uflash:w:" + data + "/Kestova_Firmware.hex:i"};
        QCOMPARE(res.args(), expectedArgs);
        // The traced command is joined with spaces for reading. The process gets the separate
        // arguments compared above.
        QVERIFY(trace.lines.contains("avrCommand is: " + data + "/avrLinux/avr/bin/avrdude " +
                                     expectedArgs.join(' ')));
        QVERIFY(trace.lines.contains("avrdude returned: 0"));
        QCOMPARE(prompts.notices.last().title, QString("Information"));
        QCOMPARE(prompts.notices.last().text, QString("Firmware Successfully Updated!"));
        QVERIFY2(helpDuringRun.contains("Uploading Firmware ..."),
                 qPrintable(helpDuringRun.join("|")));
        // The text shown during the run is replaced by the usual help again.
        QCOMPARE(w.nameLabel->text(), FirmwareUpdaterWindow::helpText);

        res.setStatus("1"); // a second click runs avrdude again from the start
        // Without this the arguments of the first run would still be there and would pass for
        // those of the second.
        QFile::remove(res.bin() + "args.txt");
        w.updateButton->click();
        QCOMPARE(res.args(), expectedArgs);
        QVERIFY(trace.lines.contains("avrdude returned: 1"));
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        QCOMPARE(prompts.notices.last().text,
                 QString("Upload failed. Check the USB connection to the pedal and/or Try a "
                         "different Serial Port"));
        // The script writes this line to stderr, so avrdude's error output reaches the details of
        // the notice.
        QVERIFY(prompts.notices.last().details.contains("stand-in avrdude: exit 1"));

        res.setStatus("hang"); // avrdude that never ends is stopped
        // The limit is 700 ms and the notice counts whole seconds, hence the "0 seconds" expected
        // below.
        w.avrdudeTimeLimitMs = 700;
        QElapsedTimer clock;
        clock.start();
        w.updateButton->click();
        // 0.7 s expected; the stand-in would hold the window a minute.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        QVERIFY(prompts.notices.last().details.startsWith(
            "avrdude was stopped after 0 seconds without finishing."));
        QCOMPARE(w.nameLabel->text(), FirmwareUpdaterWindow::helpText);
        QVERIFY(w.updateButton->isEnabled());

        // An avrdude that outlives being stopped (stuck in a driver): the window stops waiting for
        // it after the grace time, leaves the busy state and says so.
        res.setStatus("slow");
        w.avrdudeTimeLimitMs = 300;
        w.avrdudeKillGraceMs = 500;
        // Replaces the step that stops the process by one that does nothing, which leaves the
        // script running after its time limit. The real step is put back further down.
        w.stopAvrdude = [](QProcess&) {};
        clock.restart();
        w.updateButton->click();
        // 0.8 s expected; the stand-in would hold the window 10 s.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        // The busy state must be left although the process still runs; otherwise the window would
        // drop all input and could not be closed.
        QVERIFY(!kv::Busy::instance().isBusy());
        QVERIFY(prompts.notices.last().details.contains("has still not ended"));
        QVERIFY(w.updateButton->isEnabled());
        // A window that is idle again agrees to close. It is shown again for the rest of the test.
        QVERIFY(w.close());
        w.show();
        // The left-behind avrdude ends and is reaped; the test waits for that, not for a time.
        const auto children = [] {
            QStringList kids;
            const QDir tasks(QStringLiteral("/proc/self/task"));
            // Linux lists children by the thread that started them, so the lists of all threads
            // are put together.
            for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile f(tasks.filePath(task + QStringLiteral("/children")));
                if (f.open(QIODevice::ReadOnly))
                    kids += QString::fromLatin1(f.readAll()).split(' ', Qt::SkipEmptyParts);
            }
            return kids;
        };
        // The next case must not start while the old script is still about, as both use the same
        // folder.
        QTRY_VERIFY_WITH_TIMEOUT(children().isEmpty(), 10000);
        w.stopAvrdude = [](QProcess& process) { process.kill(); };
        // The slow case's short limit is not this case's: a busy machine may take longer than
        // 0.3 s to start the stand-in, which then never gets to kill itself.
        w.avrdudeTimeLimitMs = 60000;

        res.setStatus("kill"); // killed by a signal
        w.updateButton->click();
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        // The script's own output comes first in the details, so the reason is looked for at their
        // end.
        QVERIFY(prompts.notices.last().details.endsWith(
            "avrdude ended abnormally: it crashed or was killed."));
        QVERIFY(trace.lines.last().startsWith("avrdude returned: "));
        // The number for a run ended by a signal is left open; what matters is that it does not
        // read as success.
        QVERIFY(trace.lines.last() != "avrdude returned: 0");
    }

    void noPortsAndMissingPieces() {
        ResourceDir res(true);
        // A run in this test would end as a failed upload, which the first click uses.
        res.setStatus("1");
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{}; });
        QVERIFY(!w.portMenu->isEnabled());
        w.updateButton->click();
        // Without ports the menu is greyed but its text is still handed on as the port; avrdude
        // then fails, and the user gets the usual notice. Entry 5 is the port in the argument
        // list.
        QCOMPARE(res.args().value(5), QString("-PNo Serial Ports"));
        QCOMPARE(prompts.notices.last().text.left(14), QString("Upload failed."));

        // From here on args.txt would come back if avrdude ran, which the last check of this test
        // relies on.
        QFile::remove(res.bin() + "args.txt");
        QFile::remove(res.root + "/data/Kestova_Firmware.hex");
        w.updateButton->click();
        QVERIFY(prompts.notices.last().text.startsWith("The firmware image is missing:\n"));
        writeFixture(res.root + "/data/Kestova_Firmware.hex", ":0400000001020304F3\n:00000001FF\n");
        w.updateButton->click();
        QVERIFY(prompts.notices.last().text.contains(
            "is not a valid Intel HEX file (line 1: checksum mismatch)"));
        writeFixture(res.root + "/data/Kestova_Firmware.hex", toHex("ok"));
        // The image is good again and avrdude is there but may not be executed. One thing is wrong
        // at a time, so each notice can be tied to its cause.
        QFile(res.bin() + "avrdude").setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        w.updateButton->click();
        QVERIFY(prompts.notices.last().text.startsWith(
            "avrdude, the program that writes the firmware, is not executable:\n"));
        QFile::remove(res.bin() + "avrdude");
        w.updateButton->click();
        QVERIFY(prompts.notices.last().text.startsWith(
            "avrdude, the program that writes the firmware, was not found at\n"));
        QVERIFY(res.args().isEmpty()); // none of these ran avrdude
    }

    // The real avrdude writes through the bootloader protocol; the chip's flash must hold the
    // image.
    void flashesASimulatedPedal() {
        // Fails instead of skipping, so a machine without avrdude cannot pass for one where the
        // flashing works.
        if (QStandardPaths::findExecutable("avrdude").isEmpty())
            QFAIL("avrdude is missing: apt-get install avrdude (scripts/setup.sh does)");
        Stk500Bootloader chip;
        ResourceDir res(false);
        // 1500 bytes do not fill a whole number of the chip's 128-byte pages: eleven pages hold
        // 1408, and the last 92 bytes go into a twelfth.
        QByteArray firmware(1500, '\0');
        QRandomGenerator rng(328);
        for (char& c : firmware)
            c = char(rng.bounded(256));
        writeFixture(res.root + "/data/Kestova_Firmware.hex", toHex(firmware));
        ScriptedPrompts prompts;
        kv::TraceCapture trace;
        FirmwareUpdaterWindow w(prompts, [&chip] { return QStringList{chip.slavePath()}; });
        // No bundled copy exists here, so this also checks the fallback to the installed program.
        QCOMPARE(w.paths().avrdudePath, QStandardPaths::findExecutable("avrdude"));
        w.updateButton->click();
        QVERIFY2(prompts.notices.last().text == "Firmware Successfully Updated!",
                 qPrintable(prompts.notices.last().text + "\n" + prompts.notices.last().details));
        QVERIFY(trace.lines.contains("avrdude returned: 0"));
        QCOMPARE(chip.flash().left(firmware.size()), firmware);
        // The image ends at 1500 and its last page at 1536, so these 16 bytes lie in the part of
        // that page the image does not fill. They must read as erased flash.
        QCOMPARE(chip.flash().mid(firmware.size(), 16), QByteArray(16, char(0xFF)));
    }

    // What may be flashed: an Intel HEX file the reader accepts, with data, all below the
    // bootloader at 0x7800. A refused file is refused when it is chosen, and the choice stays.
    void firmwareImagesAreCheckedWhenChosen_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        // 0x7800 is 30,720, so this image ends on the last byte before the bootloader and is the
        // largest one accepted.
        QTest::newRow("30,720 bytes, up to 0x77FF")
            << intelHexOf(QByteArray(0x7800, 'a')) << QString();
        // One byte more than fits. The refusal names the size first and then where the image
        // reaches in.
        QTest::newRow("too large")
            << intelHexOf(QByteArray(0x7801, 'a'))
            << "holds more than 30,720 bytes; the pedal has room for 30,720 below its bootloader. "
               "It reaches into the bootloader at 0x7800 and is 1 byte over 30,720.";
        // A single byte, far below the size limit: the address alone is enough for a refusal.
        QTest::newRow("data at 0x7800")
            << intelHexOf("x", 0x7800) << "holds data at 0x7800, where the pedal's bootloader";
        // Named by where it first reaches in, not by where it ends.
        QTest::newRow("reaching in from below")
            << intelHexOf(QByteArray(0x400, 'r'), 0x7600)
            << "holds data at 0x7800, where the pedal's bootloader sits: an image must end below "
               "0x7800. It is 512 bytes over 30,720, the bytes that fit below the bootloader.";
        // Taking out the first end record joins two images into one file. The second ends at
        // 0x7a02, which is 0x202 or 514 bytes past 0x7800; the gap counts by address and not by
        // the number of bytes held.
        QTest::newRow("a gap, then inside")
            << intelHexOf("low", 0x100).replace(":00000001FF\n", "") + intelHexOf("hi", 0x7a00)
            << "holds data at 0x7a00, where the pedal's bootloader sits: an image must end below "
               "0x7800. It is 514 bytes over 30,720";
        // A well-formed file with nothing but the end record, so the format check alone would let
        // it through.
        QTest::newRow("empty") << QByteArray(":00000001FF\n") << "holds no data";
        QTest::newRow("not Intel HEX")
            << QByteArray("hello\n") << "is not a valid Intel HEX file (line 1:";
    }
    void firmwareImagesAreCheckedWhenChosen() {
        QFETCH(QByteArray, file);
        QFETCH(QString, refusal);
        ResourceDir res(true);
        const QString path = res.temp.filePath("chosen.hex");
        writeFixture(path, file);
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{"/dev/ttyUSB0"}; });
        const QString bundled = w.paths().firmwareFile;
        // chooseImage returns whether the file was taken. The one body serves accepted and refused
        // rows, told apart by an empty refusal text.
        QCOMPARE(w.chooseImage(path), refusal.isEmpty());
        if (refusal.isEmpty()) {
            QCOMPARE(w.paths().firmwareFile, path);
            QCOMPARE(w.imageLabel->text(), QString("Firmware: chosen.hex (chosen), 30,720 bytes"));
            QVERIFY(prompts.notices.isEmpty());
            // The bundled image is chosen again first, so that the drop below has something to
            // change.
            w.useBundledImage();
            QCOMPARE(w.paths().firmwareFile, bundled);
            // A good file dropped on the window is chosen.
            QMimeData dropped;
            dropped.setUrls({QUrl::fromLocalFile(path)});
            // The events are sent straight to the window, without a real drag. Qt offers a drop
            // only to a widget that accepted the drag, so the enter event is checked as well.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, {});
            QApplication::sendEvent(&w, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, {});
            QApplication::sendEvent(&w, &drop);
            // Tried repeatedly, since the choice may be made after the drop event has been
            // handled.
            QTRY_COMPARE(w.paths().firmwareFile, path);
            return;
        }
        QCOMPARE(w.paths().firmwareFile, bundled); // the previous choice stays
        QCOMPARE(prompts.notices.size(), 1);
        // Dropped on the window, the same file is refused the same way.
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, {});
        QApplication::sendEvent(&w, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, {});
        QApplication::sendEvent(&w, &drop);
        QTRY_COMPARE(prompts.notices.size(), 2);
        // Equal texts show that a dropped file goes through the same check as a chosen one.
        QCOMPARE(prompts.notices.at(1).text, prompts.notices.at(0).text);
        QCOMPARE(w.paths().firmwareFile, bundled);
        QVERIFY2(
            prompts.notices.at(0).text.startsWith("The firmware image " + path + " " + refusal),
            qPrintable(prompts.notices.at(0).text));
        QVERIFY(prompts.notices.at(0).text.endsWith("\nThe firmware to flash is still " +
                                                    QDir::toNativeSeparators(bundled) + "."));
        // The last argument names the image, so it tells what would have been flashed.
        w.updateButton->click(); // flashes the bundled image, not the refused one
        QVERIFY(res.args().last().contains("Kestova_Firmware.hex"));
    }

    // The image is known by its size and CRC-32 (as zlib computes it) over its bytes from the
    // lowest address to the highest, gaps filled with 0xFF.
    void theImageIsKnownByItsSizeAndCrc() {
        // The usual check value of CRC-32 for these nine digits; it pins the variant as well as
        // the arithmetic.
        QCOMPARE(crc32("123456789"), 0xCBF43926u);
        QTemporaryDir dir;
        // Bytes at 0x100, 0x101 and 0x104. The two addresses between them are filled with 0xFF,
        // which makes five bytes in all.
        writeFixture(dir.filePath("gap.hex"),
                     intelHexOf("AB", 0x100).replace(":00000001FF\n", "") + intelHexOf("C", 0x104));
        QString refusal;
        const auto image = readFirmwareImage(dir.filePath("gap.hex"), &refusal);
        QVERIFY2(image, qPrintable(refusal));
        QCOMPARE(image->lowest, 0x100u);
        // The literal is split before the C because C is a hex digit: in one piece, "\xFFC" would
        // be read as a single escape.
        QCOMPARE(image->bytes, QByteArray("AB\xFF\xFF"
                                          "C"));
        // The checksum covers the filling too, so it is that of five bytes and not of the three in
        // the file.
        QCOMPARE(image->crc, crc32(QByteArray("AB\xFF\xFF"
                                              "C")));
        QCOMPARE(image->identity(), "gap.hex, 5 bytes, CRC-32 " + image->crcText());
    }

    // avrdude's progress bars, in pieces as they come, as it writes when its output is not a
    // terminal (a '#' at a time) and when it is (redrawn after a carriage return). Every
    // character that is not a bar passes on once, in order; the progress never goes back within
    // a phase, and does not depend on whether the rest is asked for.
    void avrdudeProgressIsReadAsItComes_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QStringList>("seen"); // "phase percent" as it moved
        // Each "#" is worth 2 percent: five give 10, four more give 18. The name comes in two
        // pieces, so "Wri" has to be held back until it is clear whether a bar follows. The bar is
        // taken out of the rest together with its own line end.
        QTest::newRow("a '#' at a time")
            << QStringList{"avrdude: writing 1500 bytes flash ...\n\nWri",
                           "ting | ",
                           "#####",
                           "####",
                           "######################################",
                           "####",
                           " | 100% 0.57s\n\navrdude: 1500 bytes of flash written\n"}
            << "avrdude: writing 1500 bytes flash ...\n\n\navrdude: 1500 bytes of flash written\n"
            << QStringList{"Writing 0", "Writing 10", "Writing 18", "Writing 94", "Writing 100"};
        // The third piece starts the bar over with seven "#", which would be 14 percent. That is
        // less than the 46 already reached, so nothing is reported until 60.
        QTest::newRow("redrawn, split in the middle of a bar")
            << QStringList{"avrdude: 1500 bytes of flash written\n",
                           "\rReading | ##################                 | 46% 0.2",
                           "0s\rReading | #######", "#################            | 60% 0.30s",
                           "\rReading | ################################################## | "
                           "100% 0.50s\n"}
            << "avrdude: 1500 bytes of flash written\n"
            << QStringList{"Reading 46", "Reading 60", "Reading 100"};
        // avrdude 7.1 on a port where nothing answers, as it wrote it; the attempt it makes
        // after each one that went unanswered, and then the bars once the bootloader answers.
        QTest::newRow("retries, then it answers")
            << QStringList{"avrdude OS error: ioctl(\"TIOCMGET\"): Inappropriate ioctl for "
                           "device\n",
                           "avrdude error: programmer is not responding\navrdude warning: att",
                           "empt 1 of 10: not in sync: resp=0x00\n",
                           "avrdude error: programmer is not responding\n",
                           "avrdude warning: attempt 2 of 10: not in sync: resp=0x00\n",
                           "avrdude: writing 1500 bytes flash ...\n\nWriting | #####"}
            << "avrdude OS error: ioctl(\"TIOCMGET\"): Inappropriate ioctl for device\n"
               "avrdude error: programmer is not responding\navrdude warning: attempt 1 of 10: "
               "not in sync: resp=0x00\navrdude error: programmer is not responding\navrdude "
               "warning: attempt 2 of 10: not in sync: resp=0x00\navrdude: writing 1500 bytes "
               "flash ...\n\n"
            << QStringList{"attempt 2 of 10", "attempt 3 of 10", "Writing 10"};
        // Attempts 9 and 10 arrive in one piece and make one report. A failed attempt moves the
        // count to the next, but after the tenth there is none, so it stays at 10 of 10.
        QTest::newRow("older avrdude, the last attempt")
            << QStringList{"avrdude: stk500_recv(): programmer is not responding\r\n",
                           "avrdude: stk500_getsync() attempt 9 of 10: not in sync: resp=0x00\n"
                           "avrdude: stk500_getsync() attempt 10 of 10: not in sync: resp=0x00\n"}
            << "avrdude: stk500_recv(): programmer is not responding\r\navrdude: "
               "stk500_getsync() attempt 9 of 10: not in sync: resp=0x00\navrdude: "
               "stk500_getsync() attempt 10 of 10: not in sync: resp=0x00\n"
            << QStringList{"attempt 10 of 10"};
        // Near misses that must not move the count: one that does not say "not in sync", one
        // numbered past its total and one whose line has not ended.
        QTest::newRow("attempts that are none")
            << QStringList{"attempt 3 of 10\n", "attempt 11 of 10: not in sync\n",
                           "attempt 2 of 10: not in sync"}
            << "attempt 3 of 10\nattempt 11 of 10: not in sync\nattempt 2 of 10: not in sync"
            << QStringList{};
        // Text that merely resembles a bar must come through whole: "Writing |" in the middle of a
        // line, a lone carriage return, and "Writ", which might begin a bar until "er of the code"
        // follows.
        QTest::newRow("no bars at all")
            << QStringList{"done.\r\n", "abc\rdef\n",       "\r\n",  "avrdude: see Writing | x\n",
                           "Writ",      "er of the code\n", "abc   "}
            << "done.\r\nabc\rdef\n\r\navrdude: see Writing | x\nWriter of the code\nabc   "
            << QStringList{};
    }
    void avrdudeProgressIsReadAsItComes() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, rest);
        QFETCH(QStringList, seen);
        // Two readers get the same pieces, one handing the rest on and one not, to show that
        // asking for the rest has no influence on the progress.
        AvrdudeProgressReader withRest, without;
        QStringList moved, movedWithout;
        QString passed;
        // Before the bars, the attempt avrdude makes; then the bar.
        const auto describe = [](const AvrdudeProgress& p) {
            return p.phase.isEmpty() ? QString("attempt %1 of %2").arg(p.attempt()).arg(p.attempts)
                                     : QString("%1 %2").arg(p.phase).arg(p.percent);
        };
        for (const QString& piece : pieces) {
            // feed returns true when the progress has moved, so one piece adds at most one entry
            // to the list.
            if (withRest.feed(piece, &passed))
                moved << describe(withRest.progress());
            if (without.feed(piece))
                movedWithout << describe(without.progress());
        }
        // Text may still be held back as the possible start of a bar when the output ends. Without
        // the flush the tail of the output would be lost.
        passed += withRest.flush();
        QCOMPARE(passed, rest);
        QCOMPARE(moved, seen);
        QCOMPARE(movedWithout, seen);
    }

    // The first sentence of a failure's details, from what avrdude said.
    void plainReasons_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("reason"); // its beginning
        QTest::newRow("no answer") << "avrdude error: programmer is not responding\navrdude "
                                      "warning: attempt 1 of 10: not in sync: resp=0x00\n"
                                   << "The pedal's bootloader did not answer on the port";
        // This row and the next two begin with the same "cannot open port"; the words after it
        // decide which advice is given.
        QTest::newRow("permission") << "avrdude OS error: cannot open port /dev/ttyACM0: "
                                       "Permission denied\n"
                                    << "Permission to use the serial port was denied";
        QTest::newRow("busy") << "avrdude OS error: cannot open port /dev/ttyACM0: Device or "
                                 "resource busy\n"
                              << "The serial port is busy";
        QTest::newRow("no port") << "avrdude OS error: cannot open port /dev/ttyNOPE: No such "
                                    "file or directory\n"
                                 << "The serial port could not be opened";
        // "No such file" occurs for a port, an image and a configuration file alike, so the reason
        // has to rest on what could not be opened.
        QTest::newRow("image") << "avrdude: reading input file x.hex for flash\navrdude error: "
                                  "cannot open file x.hex: No such file\n"
                               << "avrdude could not read the firmware image";
        // The address in the sentence is the one avrdude printed, taken over as it stands.
        QTest::newRow("verification")
            << "avrdude: reading input file x.hex for flash\navrdude: verifying ...\navrdude "
               "error: verification mismatch, first mismatch at byte 0x0123\n 0x5a != 0xa5\n"
            << "The flash does not match the image at byte 0x0123: run the update again and do "
               "not unplug the pedal.";
        // Older versions say "verification error" where newer ones say "verification mismatch";
        // both must lead to the same sentence.
        QTest::newRow("verification, older avrdude")
            << "avrdude: verification error, first mismatch at byte 0x0400\n 0xf8 != 0x2f\n"
            << "The flash does not match the image at byte 0x0400";
        QTest::newRow("configuration") << "avrdude error: cannot determine realpath() of config "
                                          "file /etc/avrdude/avrdude.conf: No such file or "
                                          "directory\n"
                                       << "avrdude could not read its configuration file";
        QTest::newRow("image gone") << "avrdude error: file x.hex is not readable: No such file or "
                                       "directory\n"
                                    << "avrdude could not read the firmware image";
        // For output it does not recognise the function gives an empty text and does not guess at
        // a reason.
        QTest::newRow("nothing known") << "avrdude: something else\n"
                                       << "";
    }
    void plainReasons() {
        QFETCH(QString, output);
        QFETCH(QString, reason);
        const QString said = avrdudeReason(output);
        // Any text starts with an empty one, so the row without a reason needs its own check that
        // nothing was said.
        QVERIFY2(reason.isEmpty() ? said.isEmpty() : said.startsWith(reason), qPrintable(said));
    }

    // The real avrdude on a bootloader paced as at 57600 baud: the bar moves while it writes and
    // verifies, a chosen image is flashed and read back equal, and the notice says what was
    // verified.
    void progressWhileFlashingAChosenImage() {
        if (QStandardPaths::findExecutable("avrdude").isEmpty())
            QFAIL("avrdude is missing: apt-get install avrdude (scripts/setup.sh does)");
        Stk500Bootloader chip;
        // 4096 bytes are 32 pages of 128, so 20 ms for each page spreads the writing over more
        // than half a second, enough for the bar to be seen moving.
        chip.setPageDelayMs(20);
        ResourceDir res(false);
        const QByteArray firmware = randomBytes(4096, 27);
        // The space in the name shows that a chosen path, too, reaches avrdude in one piece.
        const QString chosen = res.temp.filePath("newer firmware.hex");
        writeFixture(chosen, toHex(firmware));
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [&chip] { return QStringList{chip.slavePath()}; });
        QVERIFY(w.chooseImage(chosen));
        QStringList shown; // what the bar said, each time it changed
        // The text is read at the moment the value changes, so the list holds the steps of the bar
        // in order.
        connect(w.progressBar, &QProgressBar::valueChanged, &w,
                [&] { shown << w.progressBar->text(); });
        w.updateButton->click();
        QCOMPARE(prompts.notices.last().title, QString("Information"));
        // The seconds that follow depend on the machine and are left out of the comparison.
        QVERIFY2(
            prompts.notices.last().details.startsWith("4096 bytes were written and verified in "),
            qPrintable(prompts.notices.last().details));
        QCOMPARE(chip.flash().left(firmware.size()), firmware);
        const QStringList writing = shown.filter("Writing");
        const QStringList verifying = shown.filter("Verifying");
        // At least four steps in each phase; a bar that jumped from nothing to full would give
        // fewer.
        QVERIFY2(writing.size() >= 4 && verifying.size() >= 4, qPrintable(shown.join(" | ")));
        // If the full bar is among the steps, at least three others must have come before it.
        QVERIFY2(!writing.contains("Writing 100 %") || writing.indexOf("Writing 100 %") >= 3,
                 qPrintable(shown.join(" | ")));
        QVERIFY(verifying.last() == "Verifying 100 %");
        QVERIFY(w.progressBar->isHidden()); // gone with the notice
    }

    // A flash that reads back wrong gives the verification reason, with the address; a port on
    // which nothing answers gives the not-answering one.
    void verificationAndSilenceSayWhy() {
        Stk500Bootloader chip;
        // The flash is written correctly and read back wrong at this one address, so the run fails
        // in verifying and not in writing. 0x123 is 291, well inside the 1024 bytes of the image.
        chip.corruptReadAt(0x123);
        ResourceDir res(false);
        writeFixture(res.root + "/data/Kestova_Firmware.hex", toHex(randomBytes(1024, 5)));
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [&chip] { return QStringList{chip.slavePath()}; });
        w.updateButton->click();
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        // The address set above must come back in the notice, written with four digits.
        QVERIFY2(prompts.notices.last().details.startsWith(
                     "The flash does not match the image at byte 0x0123: run the update again "
                     "and do not unplug the pedal."),
                 qPrintable(prompts.notices.last().details));

        // Both ends of the pseudo-terminal are open, so the port opens without an error and what
        // is missing is an answer.
        const RawPty silent = openRawPty(); // nobody there
        // The second window uses the same prompts as the first, so each check looks at the last
        // notice.
        FirmwareUpdaterWindow quiet(prompts, [&silent] { return QStringList{silent.slavePath}; });
        // The limit has to be longer than that first try; stopped sooner, avrdude would not yet
        // have printed the words from which the reason is taken.
        quiet.avrdudeTimeLimitMs = 8000; // avrdude's first try gives up after about 6 s here
        quiet.updateButton->click();
        QVERIFY2(prompts.notices.last().details.startsWith(
                     "The pedal's bootloader did not answer on the port: check the cable"),
                 qPrintable(prompts.notices.last().details));
        ::close(silent.master);
        ::close(silent.slave);
    }

    void aBootloaderThatStopsAnswering() {
        Stk500Bootloader chip;
        // The image needs 32 pages, so the silence falls in the middle of the writing.
        chip.goSilentAfterPages(2);
        ResourceDir res(false);
        writeFixture(res.root + "/data/Kestova_Firmware.hex", toHex(QByteArray(4096, 'x')));
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [&chip] { return QStringList{chip.slavePath()}; });
        w.avrdudeTimeLimitMs = 5000; // avrdude itself would wait on a silent chip for ever
        QElapsedTimer clock;
        clock.start();
        w.updateButton->click();
        // Ended by the time limit at the latest, with room for a busy machine, not waited on for
        // ever.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        // The text goes on with the percentage reached, which is left open here.
        QVERIFY2(prompts.notices.last().details.startsWith(
                     "The pedal's bootloader stopped answering while avrdude was at Writing "),
                 qPrintable(prompts.notices.last().details));
    }

    // A cancelled run says what became of the flash, by how far avrdude had come: its words and
    // its bars.
    void whatACancelSays_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("abandoned");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bad");
        // Shared by the rows in which avrdude was stopped before it began to write; there the
        // flash is as it was, and the report is not marked as bad.
        const QString notWritten =
            "Cancelled before avrdude began writing: nothing was written to the pedal.";
        // Follows each text in which the flash may be incomplete or unverified.
        const QString again = " Run the update again, to its end, before you use the pedal.";
        QTest::newRow("waiting for the bootloader")
            << "avrdude error: programmer is not responding\navrdude warning: attempt 1 of 10: not "
               "in sync: resp=0x00\n"
            << "" << 0 << false << notWritten << false;
        // Reading appears here before anything was written: it is the chip's signature being read
        // and not a verification. The phase alone would mislead, so the words in the output have
        // to be considered too.
        QTest::newRow("older avrdude, reading the signature")
            << "avrdude: AVR device initialized and ready to accept instructions\n\nReading | "
               "################################################## | 100% 0.01s\n"
            << "Reading" << 100 << false << notWritten << false;
        // The bar has not begun, but avrdude has said that it is writing. That is enough to call
        // the flash possibly incomplete.
        QTest::newRow("writing said, no bar yet")
            << "avrdude: reading input file x.hex for flash\navrdude: writing 1500 bytes flash "
               "...\n"
            << "" << 0 << false
            << "Cancelled while avrdude was writing: the pedal's flash may be incomplete." + again
            << true;
        // Four "#" at 2 percent each give the 8 percent named in the text.
        QTest::newRow("older avrdude, writing")
            << "avrdude: writing flash (1500 bytes):\n\nWriting | ####"
            << "Writing" << 8 << false
            << "Cancelled while avrdude was writing (at 8 %): the pedal's flash may be "
               "incomplete." +
                   again
            << true;
        // The last bar is still the one for writing, but avrdude has reported the bytes as
        // written, so the run counts as verifying, with no percentage yet.
        QTest::newRow("written, not yet read back")
            << "avrdude: writing 1500 bytes flash ...\n\nWriting | ###### | 100% 0.5s\n\navrdude: "
               "1500 bytes of flash written\n"
            << "Writing" << 100 << false
            << "Cancelled while avrdude was verifying: the flash was written but not verified." +
                   again
            << true;
        // avrdude labels this bar Reading; after the words about verifying it counts as Verifying.
        // Its 40 "#" stand for 80 percent.
        QTest::newRow("verifying")
            << "avrdude: 1500 bytes of flash written\navrdude: verifying flash memory against "
               "x.hex\n\nReading | ########################################"
            << "Verifying" << 80 << false
            << "Cancelled while avrdude was verifying (at 80 %): the flash was written but not "
               "verified." +
                   again
            << true;
        // The cancel came too late to do harm: all was written and verified. The report is good
        // news, and the 9000 ms set in the test body appear as 9.0 s.
        QTest::newRow("verified")
            << "avrdude: 1500 bytes of flash verified\n"
            << "Verifying" << 100 << false
            << "Cancelled as avrdude was ending, after it had verified the flash: 1500 bytes were "
               "written and verified in 9.0 s."
            << false;
        // One that has not ended may still reach the bootloader and write.
        QTest::newRow("not ended")
            << "avrdude warning: attempt 1 of 10: not in sync: resp=0x00\n"
            << "" << 0 << true
            << "Cancelled, but avrdude has not ended 5 seconds later: it may still hold the serial "
               "port and write to the pedal. Unplug the pedal, plug it in again and restart the "
               "updater before you try again."
            << true;
    }
    void whatACancelSays() {
        QFETCH(QString, output);
        QFETCH(QString, phase);
        QFETCH(int, percent);
        QFETCH(bool, abandoned);
        QFETCH(QString, text);
        QFETCH(bool, bad);
        // The outcome is filled in by hand, so every stage can be checked without starting a
        // process.
        AvrdudeOutcome outcome;
        outcome.cancelled = true;
        outcome.abandoned = abandoned;
        outcome.output = output;
        outcome.progress.phase = phase;
        outcome.progress.percent = percent;
        outcome.elapsedMs = 9000;
        // The limits are left at their defaults; the 5 seconds in the row for a process that has
        // not ended go with them.
        const AvrdudeCancelReport report = avrdudeCancelReport(outcome, AvrdudeLimits());
        QCOMPARE(report.text, text);
        QCOMPARE(report.bad, bad);
    }

    // Cancel while a slow avrdude waits for the bootloader, writes or verifies, clicked or by
    // Esc as the busy window drops every other input: avrdude and what it started end, the window
    // says what became of the flash and is idle again. One that will not end is left behind and
    // said to be running still.
    void cancelDuringASlowAvrdude_data() {
        QTest::addColumn<QByteArray>("stage");
        QTest::addColumn<QString>("barSays"); // when Cancel is given
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // its start
        // The script reports attempts 1 and 2 as failed and then waits, so the bar rests on
        // attempt 3 and there is time to give Cancel.
        QTest::newRow("waiting for the bootloader")
            << QByteArray("attempts") << "Waiting for the bootloader: attempt 3 of 10" << false
            << true << "Information"
            << "Cancelled before avrdude began writing: nothing was written to the pedal.";
        // The script prints 23 "#" and stops there, which holds the bar at 46 percent.
        QTest::newRow("writing, by Esc")
            << QByteArray("writing") << "Writing 46 %" << true << true << "Error"
            << "Cancelled while avrdude was writing (at 46 %): the pedal's flash may be "
               "incomplete.";
        // In this stage the script finishes the first bar and leaves the second, labelled Reading,
        // at 40 "#", or 80 percent.
        QTest::newRow("verifying")
            << QByteArray("verifying") << "Verifying 80 %" << false << true << "Error"
            << "Cancelled while avrdude was verifying (at 80 %): the flash was written but not "
               "verified.";
        // Here the stopping step is replaced by one that does nothing. The 2 seconds in the text
        // are the grace time set in the test body.
        QTest::newRow("one that will not end")
            << QByteArray("attempts") << "Waiting for the bootloader: attempt 3 of 10" << false
            << false << "Error"
            << "Cancelled, but avrdude has not ended 2 seconds later";
    }
    void cancelDuringASlowAvrdude() {
        QFETCH(QByteArray, stage);
        QFETCH(QString, barSays);
        QFETCH(bool, byKey);
        QFETCH(bool, stops);
        QFETCH(QString, title);
        QFETCH(QString, text);
        ResourceDir res(true);
        // Its bootloader does not answer twice; then, by the stage, it writes and reads back, and
        // it waits there for good, with a process of its own started (as a wrapper would).
        writeFixture(res.bin() + "avrdude",
                     "#!/bin/sh\n"
                     "here=\"$(dirname \"$0\")\"\n"
                     "echo $$ > \"$here/avrdude.pid\"\n"
                     "sleep 600 &\n"
                     "echo $! > \"$here/child.pid\"\n"
                     "stage=$(cat \"$here/stage\")\n"
                     "for n in 1 2; do\n"
                     "  printf 'avrdude error: programmer is not responding\\navrdude warning: "
                     "attempt %s of 10: not in sync: resp=0x00\\n' $n >&2\n"
                     "  sleep 0.2\n"
                     "done\n"
                     "if [ \"$stage\" != attempts ]; then\n"
                     "  printf 'avrdude: writing 1500 bytes flash ...\\n\\nWriting | "
                     "#######################' >&2\n"
                     "fi\n"
                     "if [ \"$stage\" = verifying ]; then\n"
                     "  printf '########################### | 100%% 0.50s\\n\\navrdude: 1500 bytes "
                     "of flash written\\navrdude: verifying flash memory against x.hex\\n\\n"
                     "Reading | ########################################' >&2\n"
                     "fi\n"
                     "wait\n",
                     QFile::ExeOwner);
        // The script reads its stage from this file when it starts, so the file has to be there
        // before the click.
        writeFixture(res.bin() + "stage", stage);
        ScriptedPrompts prompts;
        kv::TraceCapture trace;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{"/dev/ttyUSB0"}; });
        w.avrdudeTimeLimitMs = 30000; // only Cancel ends it in time
        // Two seconds instead of the default keep the row with the process that will not end
        // short.
        w.avrdudeKillGraceMs = 2000;
        if (!stops)
            w.stopAvrdude = [](QProcess&) {};
        w.show();
        // The visibility checks and the clicks need a window that is really on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.chooseImageButton->isVisible() && !w.cancelButton->isVisible());

        QString duringRun; // what the row showed as Cancel was given
        // Has to be set up before the click on Update, which does not return until the run is
        // over.
        WhenTheBarSays cancel(w.progressBar, barSays, [&] {
            duringRun = QString("%1 %2 %3")
                            .arg(w.cancelButton->isVisible())
                            .arg(w.cancelButton->isEnabled())
                            .arg(w.chooseImageButton->isVisible());
            // The busy state drops other keys and clicks, so both ways of cancelling are tried
            // against it.
            if (byKey)
                user::key(&w, Qt::Key_Escape);
            else
                user::click(w.cancelButton);
        });
        user::click(w.updateButton);
        // If the text never came up, this fails with what the bar said last; the checks below
        // would otherwise report a less telling fault.
        QVERIFY2(cancel.seen, qPrintable(w.progressBar->text()));
        QCOMPARE(duringRun, QString("1 1 0")); // Cancel in the button's place, not greyed
        // One notice for the whole run: a cancel must not be followed by a second one about a
        // failed upload.
        QCOMPARE(prompts.notices.size(), 1);
        QCOMPARE(prompts.notices.last().title, title);
        QVERIFY2(prompts.notices.last().text.startsWith(text),
                 qPrintable(prompts.notices.last().text));
        QVERIFY(trace.lines.contains("Cancel clicked: stopping avrdude"));
        // The result is traced once, also for a process left behind. The minus sign is allowed
        // for, as the code may be negative.
        QCOMPARE(trace.lines.filter(QRegularExpression("^avrdude returned: -?\\d+$")).size(), 1);

        // The script wrote both numbers at its start: its own and that of the "sleep 600" it runs
        // in the background.
        const qint64 avrdude = pidIn(res.bin() + "avrdude.pid");
        const qint64 child = pidIn(res.bin() + "child.pid");
        // ended() takes 0 for an ended process, so without this check a script that never started
        // would pass.
        QVERIFY(avrdude > 0 && child > 0);
        if (stops) {
            // The child is checked too: stopping the script alone would leave its sleep running. A
            // zombie counts as ended, since who reaps it is not the window's affair.
            QTRY_VERIFY_WITH_TIMEOUT(ended(avrdude) && ended(child), 10000);
        } else {
            QVERIFY(prompts.notices.last().details.startsWith(
                "avrdude was cancelled, and it has still not ended 2 seconds later."));
            // The process must still be running here, or the notice would be wrong. The test then
            // kills both itself so that nothing outlives it.
            QVERIFY(!ended(avrdude));
            ::kill(static_cast<pid_t>(child), SIGKILL);
            ::kill(static_cast<pid_t>(avrdude), SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(ended(avrdude) && ended(child), 10000);
        }
        // Idle again: the row as before, the help text, the buttons back.
        QVERIFY(!Busy::instance().isBusy());
        // These checks hold for each row, including the one whose process was left behind: the
        // window is idle as soon as the notice is answered.
        QVERIFY(w.progressBar->isHidden());
        QVERIFY(w.chooseImageButton->isVisible() && !w.cancelButton->isVisible());
        QCOMPARE(w.nameLabel->text(), FirmwareUpdaterWindow::helpText);
        QVERIFY(w.updateButton->isEnabled() && w.chooseImageButton->isEnabled());
    }

    // The real avrdude on a port where nothing answers: the bar counts its attempts from what it
    // prints, and Cancel ends it before it wrote anything.
    void cancellingTheRealAvrdude() {
        if (QStandardPaths::findExecutable("avrdude").isEmpty())
            QFAIL("avrdude is missing: apt-get install avrdude (scripts/setup.sh does)");
        const RawPty silent = openRawPty();
        // Closes both ends on every way out, including a check that fails. Declared before the
        // window, it runs after the window is gone, so the port stays open as long as the window
        // may use it.
        const auto closePty = qScopeGuard([&silent] {
            ::close(silent.master);
            ::close(silent.slave);
        });
        ResourceDir res(false);
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [&silent] { return QStringList{silent.slavePath}; });
        // Longer than all ten attempts, so the time limit cannot end the run before Cancel does.
        w.avrdudeTimeLimitMs = 120000; // its ten attempts take about a minute
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Attempt 2 is shown once avrdude has reported the first as failed, so its words are
        // already in the output when Cancel is given and can be looked for in the details.
        WhenTheBarSays cancel(w.progressBar, "Waiting for the bootloader: attempt 2 of 10",
                              [&w] { user::click(w.cancelButton); });
        user::click(w.updateButton);
        QVERIFY2(cancel.seen, qPrintable(w.progressBar->text()));
        QCOMPARE(prompts.notices.last().title, QString("Information"));
        QCOMPARE(prompts.notices.last().text,
                 QString("Cancelled before avrdude began writing: nothing was written to the "
                         "pedal."));
        QVERIFY2(prompts.notices.last().details.contains("attempt 1 of 10: not in sync"),
                 qPrintable(prompts.notices.last().details));
    }

    // "Choose image…" beside the image line and Ctrl+O open the context menu's dialog; a long
    // file name gives way in its middle, and "Firmware:" and the size stay whole.
    void chooseImageFromTheWindow() {
        ResourceDir res(true);
        const QString name = "a-pedal-firmware-" + QString(40, 'x') + "-with-a-long-name-2026.hex";
        const QString path = res.temp.filePath(name);
        writeFixture(path, toHex(QByteArray(1500, 'f')));
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{"/dev/ttyUSB0"}; });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Kept to compare with later: a long name must not make the window wider.
        const int width = w.width();
        // The bundled image's name is short enough to be shown whole, so the shortening below
        // comes from the long name.
        QVERIFY2(!w.imageLabel->isElided(), qPrintable(w.imageLabel->text()));
        QVERIFY(w.chooseImageButton->toolTip().contains("(Ctrl+O)"));

        // One answer for two dialogs: the button's dialog takes it, and the second finds none
        // left.
        prompts.fileAnswers = {path};
        user::click(w.chooseImageButton);
        // Tried repeatedly, since the dialog may open after the click has returned.
        QTRY_COMPARE(w.paths().firmwareFile, path);
        QCOMPARE(prompts.dialogTitles, QStringList{"Choose a Firmware Image"});
        const QString line = w.imageLabel->text();
        // The start and the end of the name survive around the "…", so two versions that differ in
        // their last characters can still be told apart.
        QVERIFY2(line.startsWith("Firmware: a-pedal-firm") && line.contains("…") &&
                     line.endsWith("2026.hex (chosen), 1,500 bytes"),
                 qPrintable(line));
        // The shortened text is measured in the label's own font and must fit the room inside it.
        QVERIFY2(w.imageLabel->fontMetrics().horizontalAdvance(line) <=
                     w.imageLabel->contentsRect().width(),
                 qPrintable(line));
        QVERIFY(
            w.rect().contains(QRect(w.imageLabel->mapTo(&w, QPoint(0, 0)), w.imageLabel->size())));
        QCOMPARE(w.width(), width);
        // What the shortened line leaves out can be read in the tooltip, which has the full path.
        QVERIFY(w.imageLabel->toolTip().contains(QDir::toNativeSeparators(path)));

        user::key(&w, Qt::Key_O, Qt::ControlModifier); // the dialog again; cancelled, it stays
        // A second title shows that Ctrl+O did open the dialog, so the unchanged path below is the
        // result of the cancel.
        QTRY_COMPARE(prompts.dialogTitles.size(), 2);
        QCOMPARE(w.paths().firmwareFile, path);
    }

    // After a refused choice the window says what an update would flash: the same firmware only
    // while it is there and can be flashed.
    void aRefusedChoiceSaysWhatIsLeftToFlash() {
        ResourceDir res(true);
        const QString refused = res.temp.filePath("refused.hex");
        writeFixture(refused, "hello\n");
        const QString bundled = res.root + "/data/Kestova_Firmware.hex";
        const QString shown = QDir::toNativeSeparators(bundled);
        ScriptedPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{"/dev/ttyUSB0"}; });
        // Chooses the refused file again and gives the last line of the notice, the one about what
        // is left. Should the file be taken after all, "chosen" matches none of the texts expected
        // below.
        const auto afterRefusal = [&] {
            return w.chooseImage(refused) ? QString("chosen")
                                          : prompts.notices.last().text.section('\n', -1);
        };
        QCOMPARE(afterRefusal(), "The firmware to flash is still " + shown + ".");
        // The same window is used throughout, so the bundled image has to be looked at anew on
        // each refusal; an answer remembered from the start would still call it fit to flash.
        writeFixture(bundled, "broken\n");
        QCOMPARE(afterRefusal(),
                 "There is no firmware to flash: " + shown + " cannot be flashed either.");
        QFile::remove(bundled);
        // A missing file is told apart from a broken one, as the person at the window has to do
        // something different about each.
        QCOMPARE(afterRefusal(), "There is no firmware to flash: " + shown + " does not exist.");
    }
};

// The tests show real windows, so the main function made here has to set up a QApplication, which
// QTEST_MAIN does when Qt Widgets is in use.
QTEST_MAIN(TestFirmwareUpdater)
#include "test_firmware_updater.moc"
