// Each program's main flow once, as a person walks it: the real message boxes and file dialogs,
// and every click and key delivered to the window, as the window system delivers it.

#include "converter/converter_window.h"
#include "core/patch_file.h"
#include "core/patch_transfer.h"
#include "core/text_file.h"
#include "dsp_updater/dsp_updater_window.h"
#include "firmware_updater/firmware_updater_window.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/fixture_file.h"
#include "support/hex_writer.h"
#include "support/pty_pedal.h"
#include "support/user_input.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kv;

namespace {
// The real prompts, with the toolkit's own file dialogs on every system.
struct RealPrompts : WidgetPrompts {
    // Keys and clicks sent to Qt widgets would not reach a native file dialog.
    RealPrompts() { setNativeDialogs(false); }
};

void showActive(QWidget& w) {
    w.show();
    // Key input needs an active window, and activation is asynchronous, hence the wait.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
}

// Picks the pedal's port in the chooser; the pedal answers the opening with its identity, however
// long the pick takes (bytes sent before the opening are stale, and the tool clears them).
void connectPedal(QWidget* chooser, PtyPedal& pedal) {
    // Set up before the pick, because the pick is what opens the port.
    pedal.greetOnOpen();
    user::pickFromChooser(chooser, 0);
}

// A macro and not a function, so that a failure returns from the test itself and is reported at
// the caller's line. Both halves are needed: a dialog that never came is still pending, while one
// that went wrong is among the failures.
#define CHECK_DIALOGS(driver)                                                                      \
    QVERIFY2((driver).failures.isEmpty() && (driver).pending() == 0, qPrintable((driver).report()))
} // namespace

// The tests share one pattern. Dialog answers are queued in the order the dialogs will appear,
// then a single click starts the action and does not return until its dialogs are done, so an
// answer queued after the click would come too late. CHECK_DIALOGS then confirms that the queue
// was used up.
class TestUserPaths : public QObject {
    Q_OBJECT
  private slots:
    void librarian() {
        PtyPedal pedal;
        RealPrompts prompts;
        QTemporaryDir dir;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        // The window needs the prompts to be built and the prompts need the window as parent, so
        // the parent is set afterwards.
        prompts.setParent(&w);
        w.link().setIdentifyWait(2000);
        showActive(w);
        DialogDriver dialogs;

        connectPedal(w.portMenu, pedal);
        QCOMPARE(w.connectedLabel->text().trimmed(), QString("Connected"));

        // Get from Pedal: the pedal dumps its bank as soon as it is asked.
        pedal.whenReceived([](const QByteArray& got) { return got.contains("RX-"); },
                           [&pedal] {
                               QByteArray dump;
                               // All 128 records go out in slot order as one block, which puts
                               // slot n in row n of the list.
                               for (int slot = 0; slot < 128; ++slot)
                                   dump += record(slot).toUtf8();
                               pedal.send(dump);
                           });
        user::click(w.getPatchesButton);
        // The click only starts the transfer, so the rows are waited for. The flag is waited for
        // as well, so that saving starts with no transfer running.
        QTRY_COMPARE_WITH_TIMEOUT(w.listBox1->count(), 128, 10000);
        QTRY_VERIFY(!w.transferInProgress);

        // Save to Disk under a name typed without its extension, then Load from Disk.
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("bank")));
        user::click(w.savePatchesButton);
        CHECK_DIALOGS(dialogs);
        QVERIFY(QFile::exists(dir.filePath("bank.txt")));
        QCOMPARE(w.busyLabel->text(), "Saved the 128 patches to " + dir.filePath("bank.txt") + ".");
        const QStringList bank = w.patchList;
        w.bank().fillFromFile({}); // nothing in the bank, as a file of no records would leave it
        dialogs.expect("Select a Patch file to open", QString(),
                       DialogDriver::typePath(dir.filePath("bank.txt")));
        user::click(w.loadPatchesButton);
        CHECK_DIALOGS(dialogs);
        // The bank was emptied before the load, so equality here can only come from the file.
        QCOMPARE(w.patchList, bank);
        QCOMPARE(w.listBox1->count(), 128);

        // Four patches into the set list.
        for (int row : {3, 7, 1, 9})
            user::doubleClick(w.listBox1, Qt::LeftButton, user::rowCentre(w.listBox1, row));
        QCOMPARE(rows(w.listBox2), (QStringList{"Patch 3", "Patch 7", "Patch 1", "Patch 9"}));

        // Rename entry 1 by typing; the rest of the window ignores the user meanwhile.
        user::doubleClick(w.listBox2, Qt::LeftButton, user::rowCentre(w.listBox2, 1));
        QVERIFY(w.listBox2->editor());
        user::type(&w, "Le");
        // Clears the RX- of the earlier dump request, which would otherwise fail the check below.
        pedal.clearReceived();
        user::click(w.getPatchesButton);
        user::doubleClick(w.listBox1, Qt::LeftButton, user::rowCentre(w.listBox1, 5));
        // That nothing is sent cannot be waited for as an event, so give stray bytes time to
        // arrive.
        QTest::qWait(50);
        QVERIFY(!pedal.received().contains("RX-"));
        // Still four entries: the double click on row 5 of the bank added none.
        QCOMPARE(w.setList.insertIndex(), 4);
        // Typing goes on where it stopped: the editor survived the clicks and still holds "Le".
        user::type(&w, "ad,");
        QCOMPARE(w.listBox2->editor()->text(), QString("Lead")); // the comma is refused
        user::key(&w, Qt::Key_Return);
        QVERIFY(!w.listBox2->editor());
        QCOMPARE(w.listBox2->rowText(1), QString("Lead            "));
        // The name is padded to 16 characters, and the entry still points at slot 7.
        QCOMPARE(w.setList.entries()[1], (SetListEntry{7, "Lead            "}));

        // Escape drops another edit, in which a word the pedal takes as a message at the start
        // of a line could not be typed.
        user::doubleClick(w.listBox2, Qt::LeftButton, user::rowCentre(w.listBox2, 2));
        user::type(&w, "RX-Lead");
        // R and X pass, the hyphen would complete RX- at the start and is refused, and the letters
        // after it are taken again.
        QCOMPARE(w.listBox2->editor()->text(), QString("RXLead"));
        user::type(&w, "Nope");
        user::key(&w, Qt::Key_Escape);
        QVERIFY(!w.listBox2->editor());
        QCOMPARE(w.listBox2->rowText(2), QString("Patch 1"));

        // Select entry 3, remove it with a right double click.
        user::click(w.listBox2, Qt::LeftButton, {}, user::rowCentre(w.listBox2, 3));
        user::doubleClick(w.listBox2, Qt::RightButton, user::rowCentre(w.listBox2, 3));
        QCOMPARE(rows(w.listBox2), (QStringList{"Patch 3", "Lead            ", "Patch 1"}));

        // Send the set list, confirmed with OK.
        pedal.clearReceived();
        // Three entries fill slots 65, 66 and 67, which is the range the warning has to name.
        dialogs.expect("Warning", "This will overwrite patches 65 to 67",
                       DialogDriver::clickButton(QMessageBox::Ok));
        user::click(w.sendSetListButton);
        CHECK_DIALOGS(dialogs);
        QByteArray expected;
        // The expected bytes come from the same function that the core tests check by value, so
        // this step is about the window sending them all, in order and with nothing added. The
        // messages are paced, so the pedal gets time to collect them.
        for (const PacedMessage& m : setListSendMessages(w.patchList, w.setList.entries()).messages)
            expected += m.bytes;
        QVERIFY(pedal.waitFor([&](const QByteArray& got) { return got.size() >= expected.size(); },
                              3000));
        QCOMPARE(pedal.received(), expected);

        // Save the set list, then load it back over a changed one.
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("set.txt")));
        user::click(w.saveSetListButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(w.busyLabel->text(),
                 "Saved the Set List (3 entries) to " + dir.filePath("set.txt") + ".");
        const QList<SetListEntry> saved = w.setList.entries();
        user::doubleClick(w.listBox1, Qt::LeftButton, user::rowCentre(w.listBox1, 5));
        QCOMPARE(w.setList.insertIndex(), 4);
        dialogs.expect("Select a 'Set List' file to open", QString(),
                       DialogDriver::typePath(dir.filePath("set.txt")));
        user::click(w.loadSetListButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(w.setList.entries(), saved);
        QCOMPARE(rows(w.listBox2), (QStringList{"Patch 3", "Lead            ", "Patch 1"}));

        // A file with a record the pedal cannot take loads, marked; Send to Pedal refuses it in an
        // error box, and nothing goes out.
        QStringList odd = bank;
        // The name field starts with RX-, so the pedal would take this record for a dump request.
        odd[9] = "RX-Lead,9,0,fx9,1,2,3\n";
        writeFixture(dir.filePath("odd.txt"), formatPatchFile(odd).toUtf8());
        dialogs.expect("Select a Patch file to open", QString(),
                       DialogDriver::typePath(dir.filePath("odd.txt")));
        user::click(w.loadPatchesButton);
        CHECK_DIALOGS(dialogs);
        // Loading keeps the record as it is in the file; only the row is marked, and the refusal
        // waits for the send.
        QCOMPARE(w.patchList[9], odd[9]);
        QVERIFY(!w.listBox1->rowData(9, LibrarianWindow::unsendableRole).toString().isEmpty());
        pedal.clearReceived();
        dialogs.expect("Error", "Slot 9 holds a record the pedal cannot take",
                       DialogDriver::press(Qt::Key_Return));
        user::click(w.sendPatchesButton);
        CHECK_DIALOGS(dialogs);
        QTest::qWait(150);
        QCOMPARE(pedal.received(), QByteArray());

        QVERIFY2(user::closeWindow(&w), qPrintable(user::screen()));
    }

    // Each upload and each refusal ends in a notice that Return dismisses; the window then closes.
    void dspUpdater_data() {
        QTest::addColumn<int>("mem");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QByteArray>("labels"); // empty: no label file
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("notice");
        QByteArray labels;
        for (int i = 0; i < 24; ++i)
            labels += i < 16 ? "Name " + QByteArray::number(i) + "\n" : QByteArray("1\n");
        QByteArray longName = labels;
        // The new name has 22 characters, over the limit of 16 that the notice gives.
        longName.replace("Name 3\n", "Name 3 and a long tail\n");
        QTest::newRow("MEM1") << 1 << "MEM1.hex" << QByteArray() << "Information"
                              << "DSP Upload to MEM1 completed.";
        QTest::newRow("MEM2, a name cut") << 2 << "MEM2.hex" << longName << "Information"
                                          << "DSP Upload to MEM2 completed.";
        // The MEM1 row succeeds without a label file, but for MEM2 one is required.
        QTest::newRow("no labels") << 2 << "MEM2.hex" << QByteArray() << "Error"
                                   << "The labels file is missing.";
        QTest::newRow("short labels") << 2 << "MEM2.hex" << QByteArray("A\nB\n") << "Error"
                                      << "The labels file ";
        QTest::newRow("no data") << 1 << "empty.hex" << QByteArray() << "Error"
                                 << "The file %1 holds no program";
    }

    void dspUpdater() {
        QFETCH(int, mem);
        QFETCH(QString, image);
        QFETCH(QByteArray, labels);
        QFETCH(QString, title);
        QFETCH(QString, notice);
        QTemporaryDir dir;
        if (notice.contains("%1"))
            notice = notice.arg(dir.filePath(image));
        writeFixture(dir.filePath(image),
                     intelHexOf(QByteArray(image == "empty.hex" ? 0 : 20, 'x')));
        // The label file goes beside the image under the same base name, so MEM2.hex is paired
        // with MEM2.lbl.
        if (!labels.isEmpty())
            writeFixture(dir.filePath(QFileInfo(image).completeBaseName() + ".lbl"), labels);

        PtyPedal pedal;
        RealPrompts prompts;
        DspUpdaterWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        prompts.setParent(&w);
        w.link().setIdentifyWait(2000);
        showActive(w);
        DialogDriver dialogs;
        connectPedal(w.portMenu, pedal);
        QVERIFY(w.identified());

        user::click(mem == 1 ? w.mem1Button : w.mem2Button);
        QCOMPARE(w.memVar, mem);
        // The order is fixed: the advice, the file dialog, the notice about a cut name if there is
        // one, then the result.
        dialogs.expect("Information", "Before proceeding", DialogDriver::press(Qt::Key_Return));
        dialogs.expect(QStringLiteral("Select a MEM%1.hex file to open").arg(mem), QString(),
                       DialogDriver::typePath(dir.filePath(image)));
        if (labels.contains("long tail")) // said before a byte goes out
            dialogs.expect("Information",
                           "One name in the labels file is longer than 16 characters",
                           [&pedal](QWidget* box) {
                               // Checked while the box is still up, before Return lets the upload
                               // go on.
                               QVERIFY(!pedal.received().contains("!!"));
                               DialogDriver::press(Qt::Key_Return)(box);
                           });
        dialogs.expect(title, notice, DialogDriver::press(Qt::Key_Return));
        user::click(w.updateButton);
        CHECK_DIALOGS(dialogs);
        // After success and refusal alike the window is back at rest, ready for another try.
        QCOMPARE(w.nameLabel->text(), DspUpdaterWindow::helpMessage);
        QVERIFY(w.pb1->isHidden());
        QVERIFY(w.updateButton->isEnabled());
        // The title of the result doubles as the expected outcome. HEXEND has to reach the pedal
        // after a completed upload and must not be there after a refusal.
        const bool sent = title == "Information";
        QVERIFY(pedal.waitFor([&](const QByteArray& got) { return got.contains("HEXEND") == sent; },
                              1000));
        QVERIFY2(user::closeWindow(&w), qPrintable(user::screen()));
    }

    void converter() {
        QTemporaryDir dir;
        // New format: an id line, the record count, then the records. The old format checked below
        // starts with the count and has no id line.
        QByteArray newFormat = "KVPatchFile\n128\n";
        for (int slot = 0; slot < 128; ++slot)
            newFormat += record(slot).toUtf8();
        writeFixture(dir.filePath("new.txt"), newFormat);

        RealPrompts prompts;
        ConverterWindow w(prompts);
        prompts.setParent(&w);
        showActive(w);
        DialogDriver dialogs;

        // The file being converted is refused as the place to save; the dialog comes again.
        dialogs.expect("Select a 'New Format' Patch file to convert", QString(),
                       DialogDriver::typePath(dir.filePath("new.txt")));
        // Typing the source's own name gets past the dialog's replace question; the tool's own
        // check is what turns it down.
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("new.txt")));
        // The dialog's own question first: the file exists, replace it? Yes.
        dialogs.expect(QString(), "new.txt already exists",
                       DialogDriver::clickButton(QMessageBox::Yes));
        dialogs.expect("Error", dir.filePath("new.txt") + " is the file being converted",
                       DialogDriver::press(Qt::Key_Return));
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("old.txt")));
        dialogs.expect("Information", "Saved the converted patches to " + dir.filePath("old.txt"),
                       DialogDriver::press(Qt::Key_Return));
        user::click(w.newToOldButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(readTextLines(dir.filePath("old.txt"))->value(0), QString("128\n"));
        // The source still has its id line, so the refused save did not write over it.
        QCOMPARE(readTextLines(dir.filePath("new.txt"))->value(0), QString("KVPatchFile\n"));

        dialogs.expect("Select an 'Old Format' Patch file to convert", QString(),
                       DialogDriver::typePath(dir.filePath("old.txt")));
        dialogs.expect(QString(), QString(), DialogDriver::typePath(dir.filePath("back.txt")));
        dialogs.expect("Information", "Saved the converted patches to " + dir.filePath("back.txt"),
                       DialogDriver::press(Qt::Key_Return));
        user::click(w.oldToNewButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(readTextLines(dir.filePath("back.txt"))->value(0), QString("KVPatchFile\n"));

        // A new-format file is no old-format file: refused with a notice.
        dialogs.expect("Select an 'Old Format' Patch file to convert", QString(),
                       DialogDriver::typePath(dir.filePath("new.txt")));
        // The refusal comes right after the file is picked, with no save dialog in between.
        dialogs.expect("Error", QString(), DialogDriver::press(Qt::Key_Return));
        user::click(w.oldToNewButton);
        CHECK_DIALOGS(dialogs);
        QVERIFY2(user::closeWindow(&w), qPrintable(user::screen()));
    }

    void firmwareUpdater() {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // The data folder is looked for under the working directory when the tools run outside an
        // install, so the test moves into a folder of its own.
        QDir::setCurrent(dir.path());
        // The guard restores the folder even when a check returns early. It is declared after dir,
        // so the process has left the temporary folder by the time that is removed.
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        writeFixture(dir.filePath("data/Kestova_Firmware.hex"), intelHexOf("firmware"));
        writeFixture(dir.filePath("data/avrLinux/avr/etc/avrdude.conf"), "# stand-in\n");
        const QString bin = dir.filePath("data/avrLinux/avr/bin/");
        // The script waits briefly, reads its exit status from a file beside it, reports that on
        // standard error and exits with it. Rewriting the status file is enough to switch between
        // success and failure.
        writeFixture(bin + "avrdude",
                     "#!/bin/sh\nsleep 0.2\nstatus=$(cat \"$(dirname \"$0\")/status\")\n"
                     "echo \"stand-in avrdude: exit $status\" >&2\nexit $status\n",
                     QFile::ExeOwner);

        RealPrompts prompts;
        FirmwareUpdaterWindow w(prompts, [] { return QStringList{"/dev/ttyUSB0"}; });
        prompts.setParent(&w);
        showActive(w);
        DialogDriver dialogs;

        // Written before the click, as the script reads it while it runs.
        writeFixture(bin + "status", "0");
        dialogs.expect("Information", "Firmware Successfully Updated!",
                       DialogDriver::press(Qt::Key_Return));
        user::click(w.updateButton);
        CHECK_DIALOGS(dialogs);

        writeFixture(bin + "status", "1");
        dialogs.expect("Error", "Upload failed.", [](QWidget* box) {
            // The details hold avrdude's own words.
            QVERIFY(qobject_cast<QMessageBox*>(box)->detailedText().contains(
                "stand-in avrdude: exit 1"));
            user::key(box, Qt::Key_Return);
        });
        user::click(w.updateButton);
        CHECK_DIALOGS(dialogs);
        QCOMPARE(w.nameLabel->text(), FirmwareUpdaterWindow::helpText);
        QVERIFY(w.updateButton->isEnabled());

        // An image of one's own, chosen from the window's context menu (a right click on the help
        // line) and a file dialog answered by typing; then the bar follows avrdude's progress.
        writeFixture(dir.filePath("mine.hex"), intelHexOf(QByteArray(1500, 'm')));
        // This script imitates a progress bar: ten steps of five marks make 50, at 0.05 s each, so
        // the writing lasts about half a second and every step stands for 10 percent.
        writeFixture(bin + "avrdude",
                     "#!/bin/sh\nprintf 'Writing | ' >&2\n"
                     "for i in 1 2 3 4 5 6 7 8 9 10; do printf '#####' >&2; sleep 0.05; done\n"
                     "printf ' | 100%% 0.50s\\n\\navrdude: 1500 bytes of flash verified\\n' >&2\n"
                     "exit 0\n",
                     QFile::ExeOwner);
        dialogs.expect("Choose a Firmware Image", QString(),
                       DialogDriver::typePath(dir.filePath("mine.hex")));
        QCOMPARE(user::chooseFromMenu(w.nameLabel, w.nameLabel->rect().center(),
                                      "Choose Firmware Image…"),
                 QString());
        CHECK_DIALOGS(dialogs);
        // 1,500 is the number of data bytes, as passed to intelHexOf, not the size of the hex
        // text.
        QCOMPARE(w.imageLabel->text(), QString("Firmware: mine.hex (chosen), 1,500 bytes"));
        QVERIFY(w.nameLabel->toolTip().contains("CRC-32"));
        QStringList seen;
        QTimer watch;
        // The click below blocks until the result notice is dismissed, so the bar is sampled by a
        // timer that fires in the meantime. Each text is kept once, so seen counts distinct steps.
        connect(&watch, &QTimer::timeout, &w, [&] {
            if (w.progressBar->isVisible() && !seen.contains(w.progressBar->text()))
                seen << w.progressBar->text();
        });
        // 5 ms is a tenth of a script step, so a step is unlikely to be missed.
        watch.start(5);
        dialogs.expect("Information", "Firmware Successfully Updated!",
                       DialogDriver::press(Qt::Key_Return));
        user::click(w.updateButton);
        CHECK_DIALOGS(dialogs);
        watch.stop();
        // Output from several steps can arrive together, so four distinct texts are asked for and
        // not ten. Only the final 100 % is required by value.
        QVERIFY2(seen.filter("Writing").size() >= 4, qPrintable(seen.join(" | ")));
        QVERIFY2(seen.contains("Writing 100 %"), qPrintable(seen.join(" | ")));
        QVERIFY(w.progressBar->isHidden());
        QVERIFY2(user::closeWindow(&w), qPrintable(user::screen()));
    }
};

QTEST_MAIN(TestUserPaths)
#include "test_user_paths.moc"
