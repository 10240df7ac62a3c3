// What the librarian knows the pedal holds, and the transfers that rest on it, against the pedal
// model on a pty.

#include "core/bank.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/text_file.h"
#include "core/wire.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

namespace {
// The librarian with the pedal model on its port, identified, the pedal's bank fetched.
struct Rig : PedalRig<LibrarianWindow> {
    explicit Rig(bool fetchFirst = true) : PedalRig({bankOf()}) {
        if (fetchFirst)
            QVERIFY(fetch());
    }
    // Changes the bank's records of these slots, as loading another file would.
    void change(const QList<int>& which, const QString& name = "Changed") {
        for (int slot : which)
            w.bank().setRecord(slot, record(slot, QStringLiteral("%1 %2").arg(name).arg(slot)));
    }
    QStringList marked() const {
        QStringList rows;
        for (int row = 0; row < w.listBox1->count(); ++row)
            if (w.listBox1->rowData(row, LibrarianWindow::differsRole).toBool())
                rows << QString::number(
                    w.listBox1->rowData(row, LibrarianWindow::slotRole).toInt());
        return rows;
    }
};
} // namespace

class TestPedalBank : public QObject {
    Q_OBJECT
    QTemporaryDir config;
  private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path())); }

    void changedSlotsGoOutWithTheClosingRecord_data() {
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<QList<int>>("sent");   // slots of the records, in order
        QTest::addColumn<QList<int>>("pauses"); // after each
        QTest::newRow("three") << QList<int>{3, 17, 65} << QList<int>{3, 17, 65, 127}
                               << QList<int>{100, 100, 200, 100};
        QTest::newRow("the last is 127")
            << QList<int>{5, 127} << QList<int>{5, 127} << QList<int>{100, 100};
        QTest::newRow("none") << QList<int>{} << QList<int>{} << QList<int>{};
    }
    void changedSlotsGoOutWithTheClosingRecord() {
        QFETCH(QList<int>, changed);
        QFETCH(QList<int>, sent);
        QFETCH(QList<int>, pauses);
        const QList<PacedMessage> messages = slotsSendMessages(bankOf(), changed);
        QList<int> gotSlots, gotPauses;
        for (const PacedMessage& m : messages) {
            gotSlots << *patchSlot(QString::fromUtf8(m.bytes));
            gotPauses << m.pauseAfterMs;
            QCOMPARE(m.traceBefore, QStringList{"Sending: " + QString::fromUtf8(m.bytes)});
        }
        QCOMPARE(gotSlots, sent);
        QCOMPARE(gotPauses, pauses);
    }

    // How each slot stands after what happened to the bank and to the pedal, and what Send
    // Changes makes of it, on the model alone: a read of the pedal as it is now decides, against
    // what both were last seen to hold.
    void whatSendChangesSends_data() {
        QTest::addColumn<QString>("story");
        QTest::addColumn<int>("standing");
        QTest::addColumn<bool>("sent");
        QTest::newRow("equal") << "get" << int(Standing::Same) << false;
        QTest::newRow("the bank changed") << "get edit" << int(Standing::BankChanged) << true;
        QTest::newRow("the pedal changed") << "get pedal" << int(Standing::PedalChanged) << false;
        QTest::newRow("both changed") << "get edit pedal" << int(Standing::BothChanged) << false;
        QTest::newRow("nothing seen before") << "load" << int(Standing::BankChanged) << true;
        QTest::newRow("placeholder") << "load empty" << int(Standing::NoPatch) << false;
        QTest::newRow("set list on the pedal")
            << "get setlist" << int(Standing::SetListCopy) << false;
        QTest::newRow("set list copy changed on the pedal")
            << "get setlist pedal" << int(Standing::PedalChanged) << false;
        QTest::newRow("lost on the wire") << "get edit sent" << int(Standing::BankChanged) << true;
        QTest::newRow("arrived") << "get edit sent arrived" << int(Standing::Same) << false;
        QTest::newRow("unknown until read")
            << "get edit sent noread" << int(Standing::Unknown) << false;
        // The link lost and picked again: the same pedal keeps what the two agreed on, so its
        // own change stays its own; another pedal starts from nothing seen.
        QTest::newRow("the same pedal again")
            << "get pedal samepedal" << int(Standing::PedalChanged) << false;
        QTest::newRow("another pedal")
            << "get pedal otherpedal" << int(Standing::BankChanged) << true;
    }
    void whatSendChangesSends() {
        QFETCH(QString, story);
        QFETCH(int, standing);
        QFETCH(bool, sent);
        const QStringList steps = story.split(' ');
        QStringList pedal = bankOf("Pedal");
        const auto read = [&pedal] {
            DumpReceiver dump;
            for (const QString& r : pedal)
                dump.take(r);
            return dump;
        };
        Bank bank;
        if (steps.contains("get")) {
            bank.startGet();
            for (const QString& r : pedal)
                bank.takeGetRecord(r);
        } else {
            QStringList file = bankOf("File");
            if (steps.contains("empty"))
                file[3] = placeholderRecord;
            bank.fillFromFile(file);
        }
        if (steps.contains("edit"))
            bank.setRecord(3, record(3, "Edited"));
        if (steps.contains("setlist")) {
            PacedMessage copy;
            copy.bytes = record(3, "Set list copy").toUtf8();
            bank.setListSent({copy});
            pedal[3] = QString::fromUtf8(copy.bytes);
        }
        if (steps.contains("pedal"))
            pedal[3] = record(3, "On the pedal");
        if (steps.contains("samepedal") || steps.contains("otherpedal"))
            bank.forgetPedal(steps.contains("samepedal"));
        if (steps.contains("sent")) {
            bank.sent({3});
            if (steps.contains("arrived"))
                pedal[3] = bank.record(3);
        }
        if (!steps.contains("noread"))
            bank.takeRead(read());
        QCOMPARE(int(bank.standing(3)), standing);
        QCOMPARE(bank.changes().contains(3), sent);
        if (steps.contains("get")) { // after a Get, nothing else is a change
            QList<int> others = bank.changes();
            others.removeAll(3);
            QCOMPARE(others, QList<int>{});
        }
    }

    // A record whose field 1 names another slot is compared with the pedal's record there.
    void aRecordIsComparedWhereItLands() {
        Bank bank;
        bank.startGet();
        for (const QString& r : bankOf("Pedal"))
            bank.takeGetRecord(r);
        bank.setRecord(3, record(50, "Lands in 50"));
        QCOMPARE(bank.landsIn(3), 50);
        QCOMPARE(int(bank.standing(3)), int(Standing::BankChanged));
        bank.sent(landingSlots(slotsSendMessages(bank.records(), {3})));
        QVERIFY(!bank.slot(50).pedal);                 // written there, not yet seen
        QVERIFY(bank.slot(3).pedal);                   // untouched
        QVERIFY(bank.slot(127).pedal == std::nullopt); // the closing record went out too
    }

    // The same table through the window and the pedal model: the pedal is changed behind the
    // librarian's back by writing to the model, the user clicks Send Changes, and what reaches
    // the pedal, the status row and the row's mark say what was seen.
    void sendChangesThroughTheWindow_data() {
        QTest::addColumn<QString>("story");
        QTest::addColumn<int>("slot"); // the slot looked at
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("standing"); // of that slot's row afterwards
        const QString matches = "Sent 1 changed patch (slot 3) and the closing record; the pedal "
                                "now matches the bank.";
        QTest::newRow("the bank changed") << "edit" << 3 << true << matches << int(Standing::Same);
        QTest::newRow("the pedal changed")
            << "pedal" << 3 << false
            << "Nothing sent: slot 3 changed on the pedal; Send Patch or Take Patch from Pedal "
               "decides."
            << int(Standing::PedalChanged);
        QTest::newRow("both changed")
            << "edit pedal" << 3 << false
            << "Nothing sent: slot 3 changed on both sides; Send Patch or Take Patch from Pedal "
               "decides."
            << int(Standing::BothChanged);
        QTest::newRow("nothing seen before")
            << "noget edit" << 3 << true << matches << int(Standing::Same);
        QTest::newRow("set list on the pedal")
            << "setlist" << 65 << false
            << "Nothing to send: the pedal holds every patch of the list."
            << int(Standing::SetListCopy);
    }
    void sendChangesThroughTheWindow() {
        QFETCH(QString, story);
        QFETCH(int, slot);
        QFETCH(bool, sent);
        QFETCH(QString, status);
        QFETCH(int, standing);
        Rig rig(!story.contains("noget"));
        QTemporaryDir dir;
        if (story.contains("noget")) { // a file like the pedal's bank but for slot 3, no read yet
            QStringList file = rig.pedal.bank();
            file[3] = record(3, "Changed 3");
            QVERIFY(writeTextFile(dir.filePath("bank.txt"), formatPatchFile(file)));
            rig.prompts.fileAnswers = {dir.filePath("bank.txt")};
            rig.w.loadPatchesButton->click();
        } else if (story.contains("edit")) {
            rig.change({3});
        }
        if (story.contains("pedal")) {
            QStringList held = rig.pedal.bank();
            held[3] = record(3, "Turned on the pedal");
            rig.pedal.playBank(held);
        }
        if (story.contains("setlist")) {
            rig.w.listBox1->setCurrentRow(3);
            rig.w.patchListDoubleClick();
            rig.prompts.confirmAnswers = {true};
            rig.w.sendSetListClick();
            QVERIFY(rig.pedal.waitFor(
                [](const QByteArray& got) { return got.endsWith(record(127).toUtf8()); }));
            QCOMPARE(rig.pedal.bank().at(65).section(',', 1, 1), QString("65"));
            QCOMPARE(int(rig.w.bank().standing(65)), int(Standing::SetListCopy));
            rig.w.compareClick();
            QTRY_COMPARE(rig.w.busyLabel->text(),
                         QString("The pedal holds the same patches, and the set list in slot 65."));
        }
        rig.pedal.clearReceived();
        QElapsedTimer clock;
        clock.start();
        rig.w.sendChangesClick();
        const qint64 took = clock.elapsed();
        const QByteArray records =
            sent ? (rig.w.patchList[3] + rig.w.patchList[127]).toUtf8() : QByteArray();
        QCOMPARE(rig.pedal.received(), "RX-" + records + (sent ? "RX-" : ""));
        QCOMPARE(rig.w.busyLabel->text(), status);
        QCOMPARE(rig.w.listBox1->rowData(slot, LibrarianWindow::standingRole).toInt(), standing);
        if (sent) { // a read, two records 100 ms apart with a further 100 ms, a read back
            const double dumpMs = wireMs(formatPatchFile(rig.pedal.bank()).size());
            // No wait for a silence in between (5 s each); room for a busy machine.
            QVERIFY2(took <= 3 * (2 * dumpMs + 300), qPrintable(QString::number(took)));
        }
        if (standing == int(Standing::PedalChanged)) {
            rig.w.listBox1->setCurrentRow(3);
            rig.w.takePatchClick();
            QCOMPARE(rig.w.patchList[3], record(3, "Turned on the pedal"));
            QCOMPARE(rig.marked(), QStringList{});
        }
    }

    // The closing record never overwrites a slot 127 that changed on the pedal: it closes with
    // the record the pedal was just read to hold there.
    void theClosingRecordKeepsThePedalsSlot127() {
        Rig rig;
        QStringList held = rig.pedal.bank();
        held[127] = record(127, "Made on the pedal");
        rig.pedal.playBank(held);
        rig.change({10});
        rig.pedal.clearReceived();
        rig.w.sendChangesClick();
        QCOMPARE(rig.pedal.received(), "RX-" + (rig.w.patchList[10] + held[127]).toUtf8() + "RX-");
        QCOMPARE(rig.pedal.bank().at(127), held[127]);
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Sent 1 changed patch (slot 10) and the closing record; 1 patch differs "
                         "from the pedal: slot 127."));
        QCOMPARE(int(rig.w.bank().standing(127)), int(Standing::PedalChanged));
    }

    // Send Patch and Take Patch decide from a fresh read too: a slot 127 changed on the pedal since
    // the last read is not overwritten by the closing record, and the patch taken is the one the
    // pedal holds now.
    void sendPatchAndTakePatchReadFirst() {
        Rig rig;
        QStringList held = rig.pedal.bank();
        held[127] = record(127, "Made on the pedal");
        held[20] = record(20, "Turned on the pedal");
        rig.pedal.playBank(held);
        rig.change({10});
        rig.pedal.clearReceived();
        rig.w.listBox1->setCurrentRow(10);
        rig.w.sendPatchClick();
        QCOMPARE(rig.pedal.received(), "RX-" + (rig.w.patchList[10] + held[127]).toUtf8() + "RX-");
        QCOMPARE(rig.pedal.bank().at(127), held[127]);
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Sent patch 10 and the closing record; 2 patches differ from the pedal: "
                         "slots 20 and 127."));

        held[20] = record(20, "Turned again");
        rig.pedal.playBank(held);
        rig.pedal.clearReceived();
        rig.w.listBox1->setCurrentRow(20);
        rig.w.takePatchClick();
        QCOMPARE(rig.pedal.received(), QByteArray("RX-"));
        QCOMPARE(rig.w.patchList[20], held[20]);
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Took patch 20 from the pedal, as read just now."));
    }

    // The librarian's Send Changes and kvtool's send --changes-only --verify put the same bytes on
    // the wire for the same file and pedal: for a short file, the closing record is what the
    // pedal holds in slot 127, never the file's placeholder.
    void theWindowAndKvtoolSendTheSameBytes() {
        QTemporaryDir dir;
        QStringList held = bankOf("Held");
        held[127] = record(127, "Pedal's own");
        QStringList file = held.mid(0, 100);
        file[3] = record(3, "Changed");
        const QString path = dir.filePath("short.txt");
        QVERIFY(writeTextFile(path, "KVPatchFile\n100\n" + file.join(QString())));
        const QByteArray expected = "RX-" + (file[3] + held[127]).toUtf8() + "RX-";

        Rig rig(false);
        rig.pedal.playBank(held);
        rig.prompts.fileAnswers = {path};
        rig.w.loadPatchesButton->click();
        rig.pedal.clearReceived();
        rig.w.sendChangesClick();
        const QByteArray byWindow = rig.pedal.received();
        QCOMPARE(byWindow, expected);
        QCOMPARE(rig.pedal.bank().at(127), held[127]);

        PtyPedal pedal;
        pedal.playBank(held);
        pedal.greetOnOpen();
        QProcess kvtool;
        kvtool.setProcessEnvironment([&dir] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_DATA_HOME", dir.filePath("data"));
            return env;
        }());
        QSignalSpy finished(&kvtool, &QProcess::finished);
        kvtool.start(KVTOOL_PROGRAM,
                     {"send", "--port", pedal.slavePath(), path, "--changes-only", "--verify"});
        QVERIFY(finished.wait(60000)); // the pedal's watches run meanwhile
        const QString out = QString::fromUtf8(kvtool.readAllStandardOutput());
        QCOMPARE(kvtool.exitCode(), 0);
        QCOMPARE(pedal.received(), byWindow);
        QCOMPARE(out, "Sent 1 changed patch (slot 3) and the closing record.\nVerified: the pedal "
                      "holds the patches of " +
                          path + ".\n");
    }

    // A loaded file is the whole bank: a short one leaves the placeholder after its records, not
    // what a Get put there. While a dump comes in, Load from Disk waits.
    void aShortFileIsTheWholeBank() {
        Bank bank;
        bank.startGet();
        for (const QString& r : bankOf("Pedal"))
            bank.takeGetRecord(r);
        bank.fillFromFile(bankOf("File").mid(0, 100));
        QCOMPARE(bank.record(99), record(99, "File 99"));
        QCOMPARE(bank.record(100), placeholderRecord);
        QCOMPARE(int(bank.standing(127)), int(Standing::NoPatch));

        PtyPedal slow; // answers "RX-" with nothing yet
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&] { return QStringList{slow.slavePath()}; });
        w.link().setIdentifyWait(1000);
        slow.greetOnOpen();
        emit w.portMenu->activated(0);
        w.getPatchesButton->click();
        QVERIFY(w.transferInProgress);
        prompts.fileAnswers = {"/nonexistent/never-asked.txt"};
        w.loadPatchesButton->click();
        QCOMPARE(prompts.fileAnswers.size(), 1); // no file dialog
        QCOMPARE(w.busyLabel->text(),
                 QString("Wait until the patches from the pedal have come: Receiving patches: 0 "
                         "of 128"));
    }

    void pedalStateRules() {
        Rig rig(false);
        // The pedals here play no bank for a read before the send; that read has its own test.
        rig.w.flows().setKeepBeforeSending(false);
        const auto keepAgain = qScopeGuard([&rig] { rig.w.flows().setKeepBeforeSending(true); });
        QVERIFY(rig.w.pedalBank().isEmpty());
        rig.w.getPatchesButton->click();
        QTRY_VERIFY(!rig.w.transferInProgress);
        QCOMPARE(rig.w.pedalBank().size(), 128);
        QCOMPARE(rig.w.busyLabel->text(), QString("Received 128 patches from the pedal."));

        PtyPedal other; // another pedal on another port
        rig.otherPorts = {other.slavePath()};
        rig.w.portMenu->refresh();
        other.greetOnOpen();
        emit rig.w.portMenu->activated(
            rig.w.portMenu->choices().indexOf(other.slavePath())); // a new pick
        QVERIFY(rig.w.identified());
        QVERIFY(rig.w.pedalBank().isEmpty());

        // What went out is not known to have arrived until it is read back.
        rig.w.sendPatchesButton->click();
        QVERIFY(rig.w.pedalBank().isEmpty());
        QCOMPARE(rig.w.busyLabel->text(), QString("Sent 128 patches to the pedal; not verified."));

        PtyPedal silent; // answers "RX-" with 3 records, then nothing
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&] { return QStringList{silent.slavePath()}; });
        w.dumpSilenceMs = 300;
        w.link().setIdentifyWait(1000);
        silent.greetOnOpen();
        emit w.portMenu->activated(0);
        silent.whenReceived([](const QByteArray& got) { return got.contains("RX-"); },
                            [&] { silent.send((record(0) + record(1) + record(2)).toUtf8()); });
        w.getPatchesButton->click();
        QTRY_VERIFY(!w.transferInProgress);
        // What came was seen; the rest is not known.
        const PedalBank seen = w.pedalBank();
        QCOMPARE(std::count_if(seen.cbegin(), seen.cend(), [](const auto& r) { return bool(r); }),
                 3);
    }

    void sendChangesThenCompareAndVerify() {
        Rig rig;
        // A file that differs from the pedal in three slots is loaded.
        rig.change({3, 17, 65});
        QTemporaryDir dir;
        {
            QFile f(dir.filePath("changed.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("KVPatchFile\n128\n");
            for (const QString& r : std::as_const(rig.w.patchList))
                f.write(r.toUtf8());
        }
        rig.prompts.fileAnswers = {dir.filePath("changed.txt")};
        rig.w.loadPatchesButton->click();
        QCOMPARE(rig.marked(), (QStringList{"3", "17", "65"}));
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("3 patches differ from the pedal: slots 3, 17 and 65."));
        QCOMPARE(rig.w.listBox1->rowData(17, Qt::ToolTipRole).toString(),
                 QString("Differs from the pedal: Send Changes sends it"));

        rig.pedal.clearReceived();
        QElapsedTimer clock;
        clock.start();
        rig.w.sendChangesClick();
        const qint64 took = clock.elapsed();
        // A read, 3 + 1 records with one further pause, and a read back.
        QVERIFY2(took >= 490 && took < 700 + 2 * 1000, qPrintable(QString::number(took)));
        QCOMPARE(rig.pedal.received(), "RX-" +
                                           (rig.w.patchList[3] + rig.w.patchList[17] +
                                            rig.w.patchList[65] + rig.w.patchList[127])
                                               .toUtf8() +
                                           "RX-");
        QCOMPARE(rig.pedal.bank(), rig.w.patchList);
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Sent 3 changed patches (slots 3, 17 and 65) and the closing record; the "
                         "pedal now matches the bank."));
        QCOMPARE(rig.marked(), QStringList{});

        rig.w.compareClick();
        QTRY_COMPARE(rig.w.busyLabel->text(), QString("The pedal holds the same 128 patches."));

        // A pedal that loses a record: the read back catches it and names the slot, and the next
        // Send Changes sends it again.
        rig.change({40}, "Again");
        rig.w.bank().setRecord(41, record(41, "Also"));
        rig.pedal.loseNextRecordFor(41);
        rig.w.sendChangesClick();
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Sent 2 changed patches (slots 40 to 41) and the closing record; 1 patch "
                         "differs from the pedal: slot 41."));
        QCOMPARE(rig.marked(), QStringList{"41"});
        rig.w.sendChangesClick();
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Sent 1 changed patch (slot 41) and the closing record; the pedal now "
                         "matches the bank."));
    }

    // Records the pedal cannot take load and are marked, and every send that would carry one is
    // refused before a byte goes out, naming the slots.
    void recordsThePedalCannotTakeAreRefused() {
        Rig rig;
        QStringList file = rig.w.patchList;
        file[9] = "RX-Lead,9,0,fx9,1,2,3\n";
        file[40] = "Caf\u00e9,40,0,fx40,1,2,3\n";
        file[41] = "Changed,41,0,fx41,1,2,3\n"; // sendable, and differs
        QTemporaryDir dir;
        QVERIFY(writeTextFile(dir.filePath("odd.txt"), formatPatchFile(file)));
        rig.prompts.fileAnswers = {dir.filePath("odd.txt")};
        rig.w.loadPatchesButton->click();
        QCOMPARE(rig.w.patchList, file); // loaded as it stands
        QCOMPARE(rig.w.busyLabel->text(),
                 QString("Slots 9 and 40 hold records the pedal cannot take; they are marked."));
        QVERIFY(
            rig.w.listBox1->rowData(9, LibrarianWindow::unsendableRole).toString().contains("RX-"));
        QCOMPARE(rig.w.listBox1->rowData(40, Qt::ToolTipRole).toString(),
                 QString("The pedal cannot take this record: it holds the character \"\u00e9\" "
                         "(U+00E9), which is not plain printable ASCII.\nDiffers from the pedal: "
                         "Send Changes sends it"));
        QVERIFY(rig.w.listBox1->rowData(41, LibrarianWindow::unsendableRole).toString().isEmpty());

        const QString both = "Slots 9 and 40 hold records the pedal cannot take:\nslot 9: its name "
                             "begins with \"RX-\", which the pedal takes as a request for its "
                             "patches;\nslot 40: it holds the character \"\u00e9\" (U+00E9), which "
                             "is not plain printable ASCII.\nNothing was sent.";
        rig.pedal.clearReceived();
        rig.w.sendPatchesButton->click();
        QCOMPARE(rig.prompts.lastText(), both);
        rig.w.sendChangesClick();
        QCOMPARE(rig.prompts.lastText(), both);
        rig.w.listBox1->setCurrentRow(9);
        rig.w.sendPatchClick();
        QVERIFY(rig.prompts.lastText().startsWith("Slot 9 holds a record the pedal cannot take"));
        QTest::qWait(150);
        QCOMPARE(rig.pedal.received(), QByteArray());
        QCOMPARE(rig.prompts.notices.last().title, QString("Error"));
    }

    // A greyed entry of the context menu says why it is greyed.
    void greyedEntriesSayWhy() {
        const auto tips = [](QMenu* menu) {
            QStringList t;
            for (QAction* a : menu->actions())
                if (!a->isSeparator() && a->isCheckable() == false)
                    t << (a->isEnabled() ? QString("enabled") : a->toolTip());
            menu->deleteLater();
            return t;
        };
        ScriptedPrompts prompts;
        LibrarianWindow alone(prompts, [] { return QStringList{}; });
        const QString connect = "Connect to the pedal first: choose its serial port.";
        const QStringList noRow{
            "Right-click the patch to rename.", "Right-click the patch to copy.",
            "Right-click the patch to paste over.", "Right-click the patch to swap."};
        QCOMPARE(
            tips(alone.patchMenu()),
            (QStringList{connect, connect, "Right-click the patch to take.", connect, "enabled"} +
             noRow +
             QStringList{"Load or get patches first.", "Nothing to undo.", "Nothing to redo.",
                         "enabled", "enabled", "enabled"}));

        Rig rig(false); // connected, nothing read from the pedal yet
        QTemporaryDir dir;
        QVERIFY(writeTextFile(dir.filePath("bank.txt"), formatPatchFile(bankOf("Mine"))));
        rig.prompts.fileAnswers = {dir.filePath("bank.txt")};
        rig.w.loadPatchesButton->click();
        // Send Changes reads the pedal first: nothing needs to be known before.
        QCOMPARE(tips(rig.w.patchMenu()),
                 (QStringList{"enabled", "Right-click the patch to send.",
                              "Right-click the patch to take.", "enabled", "enabled"} +
                  noRow +
                  QStringList{"enabled", "enabled", "Nothing to redo.", "enabled", "enabled",
                              "enabled"}));
    }

    // The context menu as a person uses it: a right click on a row, a click on the item.
    void contextMenuThroughTheWindow() {
        Rig rig;
        rig.w.show();
        rig.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.w));
        rig.w.bank().setRecord(6, record(6, "Changed 6"));
        // The row follows the bank: its name, and the mark of a change to send.
        QCOMPARE(rig.w.listBox1->rowText(6), QString("Changed 6"));
        QCOMPARE(rig.marked(), QStringList{"6"});
        // Another row is highlighted: the right click acts on the row under the pointer.
        rig.w.listBox1->setCurrentRow(5);
        const QPoint row = user::rowCentre(rig.w.listBox1, 6);
        rig.pedal.clearReceived();
        user::click(rig.w.listBox1->viewport(), Qt::RightButton, {}, row);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList items;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                items << a->text();
        QCOMPARE(items,
                 (QStringList{"Send Changes to Pedal (1)", "Send Patch 6 to Pedal",
                              "Take Patch 6 from Pedal", "Compare with Pedal", "Compare with…",
                              "Verify after Sending",
                              "Keep the pedal's patches in the history before Send to "
                              "Pedal",
                              "Rename Patch…", "Copy Patch", "Paste over Patch 6", "Swap with…",
                              "Find Duplicate Sounds", "Undo Get from Pedal", "Redo",
                              "Print Set List…", "Export Set List as PDF…", "History…"}));
        QCOMPARE(rig.w.listBox1->currentRow(), 6);
        QVERIFY(menu->actions().at(0)->isEnabled());
        user::click(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions().at(1)).center());
        // Read first, so the closing record is what the pedal holds in slot 127 now; read back.
        QVERIFY(rig.pedal.waitFor([](const QByteArray& got) { return got.count("RX-") == 2; }));
        QCOMPARE(rig.pedal.received(),
                 "RX-" + (record(6, "Changed 6") + record(127)).toUtf8() + "RX-");
        QTRY_COMPARE(rig.w.busyLabel->text(),
                     QString("Sent patch 6 and the closing record; the pedal now matches the "
                             "bank."));
    }
};

QTEST_MAIN(TestPedalBank)
#include "test_pedal_bank.moc"
