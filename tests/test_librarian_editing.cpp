// Editing the bank in the librarian's window with real input, then sending what changed to the
// pedal model on a pty.

#include "core/bank_edit.h"
#include "core/patch_file.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "history/history_store.h"
#include "librarian/compare_window.h"
#include "librarian/duplicates_dialog.h"
#include "librarian/librarian_window.h"
#include "support/bank_fixture.h"
#include "support/pedal_rig.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kv;

namespace {
// The record of `from` as it stands in slot `to`: its field 1 says so.
QString movedTo(int from, int to, const QString& name = QString()) {
    return record(from, name)
        .replace(QStringLiteral(",%1,0,").arg(from), QStringLiteral(",%1,0,").arg(to));
}

// The window connected to the pty pedal, its bank got, shown and active for the keys.
bool gotAndShown(LibrarianWindow& w, PtyPedal& pedal) {
    if (!connectToPedal(w, pedal) || !getPatches(w))
        return false;
    w.show();
    w.activateWindow();
    return QTest::qWaitForWindowActive(&w);
}

// Chooses an entry of the Patches list's context menu as a person does: a right click on the
// row, a click on the entry.
#define CHOOSE_FROM_MENU(w, row, entry)                                                            \
    QCOMPARE(                                                                                      \
        user::chooseFromMenu((w).listBox1->viewport(), user::rowCentre((w).listBox1, row), entry), \
        QString())
} // namespace

class TestLibrarianEditing : public QObject {
    Q_OBJECT
    QTemporaryDir config;
    QTemporaryDir data;
  private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    }

    // A record the pedal sends unasked is what the pedal holds, not an edit: Undo and Redo of an
    // earlier rename change only the renamed slot, and nothing of the pedal's becomes a change
    // to send.
    void undoLeavesWhatThePedalSent() {
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 2));
        user::key(w.listBox1, Qt::Key_F2);
        QTRY_VERIFY(w.listBox1->editor());
        user::type(w.listBox1->editor(), "Lead");
        user::key(w.listBox1->editor(), Qt::Key_Return);
        QTRY_COMPARE(w.patchList[2], record(2, "Lead"));
        const QString sent = record(5, "Made on the pedal");
        pedal.send(sent.toUtf8());
        QTRY_COMPARE(w.patchList[5], sent);
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(w.patchList[2], record(2));
        QCOMPARE(w.patchList[5], sent);
        QCOMPARE(w.bank().changes(), QList<int>());
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(w.patchList[2], record(2, "Lead"));
        QCOMPARE(w.patchList[5], sent);
        QCOMPARE(w.bank().changes(), QList<int>{2});
    }

    // An entry whose patch was pasted over goes out under the name of what its slot holds now,
    // or not at all, as the user chooses before anything is sent; Undo takes the mark away.
    // A set list neither saved nor sent is asked about at close, and kept with the banks the
    // history keeps.
    void aSetListKeepsItsWord() {
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        for (int row : {2, 3}) {
            user::doubleClick(w.listBox1->viewport(), Qt::LeftButton,
                              user::rowCentre(w.listBox1, row));
            QTRY_COMPARE(w.setList.insertIndex(), row - 1);
        }
        QVERIFY(w.bank().apply(pastePatch(w.patchList, w.patchList[0], 2)));
        QVERIFY(w.setList.entries().at(0).patchReplaced);
        const QString question = "Entry 1 \"Patch 2\" names slot 2, which now holds \"Patch 0\": "
                                 "send it as \"Patch 0\", remove it, or cancel.";
        pedal.clearReceived();
        w.sendSetListButton->click(); // cancelled at the question: nothing goes
        QCOMPARE(prompts.notices.last().text, question);
        QTest::qWait(100);
        QCOMPARE(pedal.received(), QByteArray());
        // The new name is chosen, then the overwrite is cancelled: the entry stays as it was.
        prompts.choiceAnswers = {0};
        w.sendSetListButton->click();
        QCOMPARE(prompts.notices.last().text, QString("This will overwrite patches 65 to 66"));
        QCOMPARE(w.setList.entries().at(0).name, QString("Patch 2"));
        QVERIFY(w.setList.entries().at(0).patchReplaced);
        prompts.choiceAnswers = {0};
        prompts.confirmAnswers = {true};
        w.sendSetListButton->click();
        QCOMPARE(w.setList.entries().at(0).name, QString("Patch 0"));
        QVERIFY(!w.setList.entries().at(0).patchReplaced);
        QVERIFY(pedal.waitFor([](const QByteArray& got) { return got.contains("Patch 0,65,"); }));

        // Undo of the paste brings the patch back: the mark of a new entry made before it goes.
        QVERIFY(w.bank().apply(pastePatch(w.patchList, w.patchList[1], 3)));
        QVERIFY(w.setList.entries().at(1).patchReplaced);
        w.undoClick();
        QVERIFY(!w.setList.entries().at(1).patchReplaced);

        // Kept with the bank: a Save to Disk makes a snapshot that holds the set list.
        prompts.fileAnswers = {QDir(data.path()).filePath("bank.txt")};
        w.savePatchesButton->click();
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(HistoryStore::defaultPath(), &notice));
        QTRY_COMPARE(store.list().first().kind, SnapshotKind::save);
        QCOMPARE(store.snapshot(store.list().first().number)->setList,
                 formatSetListFile(w.setList.entries()));

        // The set list was sent, then changed: the close asks; Cancel keeps the window open.
        user::doubleClick(w.listBox1->viewport(), Qt::LeftButton, user::rowCentre(w.listBox1, 7));
        QTRY_COMPARE(w.setList.insertIndex(), 3);
        QVERIFY(!w.close());
        QVERIFY(w.isVisible());
        QCOMPARE(prompts.notices.last().text,
                 QString("The Set List has changes that were neither saved nor sent. Save it "
                         "before closing?"));
        prompts.choiceAnswers = {1}; // Close without Saving
        QVERIFY(w.close());
    }

    // Arranging a bank for a show: Shift + click takes a range, which a drag moves as one block
    // (one step to undo); patches dragged onto the Set List go in where they are dropped, each
    // row showing the pedal slot it goes to; typed letters find a patch; the Menu button opens
    // the Patches menu.
    void arrangeABlockAndTheSetList() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("drag and drop needs a window system; ctest runs this test on a virtual X "
                  "server");
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        const QStringList got = w.patchList;

        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 2));
        user::click(w.listBox1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    user::rowCentre(w.listBox1, 4));
        QCOMPARE(w.listBox1->selectedRows(), (QList<int>{2, 3, 4}));
        user::dragRow(w.listBox1, 3, 9, [&w] { return w.listBox1->dropRow() == 9; });
        QTRY_COMPARE(w.patchList[9], movedTo(4, 9));
        QCOMPARE(w.patchList[7], movedTo(2, 7));
        QCOMPARE(w.patchList[2], movedTo(5, 2));
        QCOMPARE(w.listBox1->selectedRows(), (QList<int>{7, 8, 9})); // the block, where it went
        QCOMPARE(w.bank().undoText(),
                 QString("Move of 3 patches (\"Patch 2\" to \"Patch 4\") to slots 7 to 9"));
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier); // one step takes it all back
        QTRY_COMPARE(w.patchList, got);

        // Onto the empty Set List, then onto its first row: in where dropped.
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 6));
        user::dragRowOnto(w.listBox1, 6, w.listBox2->viewport(), QPoint(20, 20));
        QTRY_COMPARE(rows(w.listBox2), QStringList{"Patch 6"});
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 8));
        user::dragRowOnto(w.listBox1, 8, w.listBox2->viewport(), user::rowCentre(w.listBox2, 0));
        QTRY_COMPARE(rows(w.listBox2), (QStringList{"Patch 8", "Patch 6"}));
        QCOMPARE(w.setList.entries().at(0).slot, 8);
        QCOMPARE(w.listBox2->rowData(0, Qt::UserRole).toInt(), 65);
        QCOMPARE(w.listBox2->rowData(1, Qt::UserRole).toInt(), 66);
        QCOMPARE(w.patchList, got); // the bank is as it was

        // Type to find: "1" then "2" in a quick run find "Patch 12".
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 0));
        user::type(w.listBox1, "12");
        QTRY_COMPARE(w.listBox1->selectedRow(), 12);

        // The Menu button at the status row's end opens the Patches menu.
        user::click(w.status()->menuButton);
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << action->text();
        QVERIFY2(entries.contains("History…") && entries.contains("Send Patch 12 to Pedal") &&
                     !entries.filter(QRegularExpression("^Undo")).isEmpty(),
                 qPrintable(entries.join(" | ")));
        user::key(menu, Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    // The set list as a page for the stage, from the Patches menu: the show's name asked and
    // remembered, the PDF where the user said, read back; and the system's print dialog, which
    // the user can leave without printing.
    void theSetListPageForTheStage() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the menu and the print dialog are used with real input on a virtual X server");
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        for (const int row : {3, 5}) {
            user::doubleClick(w.listBox1->viewport(), Qt::LeftButton,
                              user::rowCentre(w.listBox1, row));
            QTRY_COMPARE(w.setList.entries().constLast().slot, row);
        }
        QTemporaryDir dir;
        prompts.textAnswers = {"Friday at the Crown"};
        prompts.fileAnswers = {dir.filePath("friday")}; // the extension is the filter's
        CHOOSE_FROM_MENU(w, 0, "Export Set List as PDF…");
        const QString pdf = dir.filePath("friday.pdf");
        QTRY_VERIFY(QFile::exists(pdf));
        QTRY_COMPARE(w.busyLabel->text(),
                     "Wrote the set list for the stage (2 entries) to " + pdf + ".");
        if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
            QProcess text;
            text.start("pdftotext", {"-layout", pdf, "-"});
            QVERIFY(text.waitForFinished(30000));
            const QString got = QString::fromUtf8(text.readAllStandardOutput()).simplified();
            QVERIFY2(got.startsWith("Friday at the Crown ") &&
                         got.contains("1. 65 Patch 3 2. 66 Patch 5"),
                     qPrintable(got));
        }
        QCOMPARE(prompts.textOffered, QStringList{"Set List"});

        // The print dialog opens over the window, the title offered is the last one given; the
        // dialog is answered from a timer, as a person answers it while it waits, Esc leaving it.
        prompts.textAnswers = {"Friday at the Crown"};
        QString seen;
        QTimer answer;
        QElapsedTimer waited;
        waited.start();
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (dialog && dialog->isVisible()) {
                seen = dialog->windowTitle();
                answer.stop();
                user::key(dialog, Qt::Key_Escape);
            } else if (waited.elapsed() > 10000) {
                answer.stop(); // no dialog came: the test fails below, it does not hang
            }
        });
        answer.start(50);
        CHOOSE_FROM_MENU(w, 0, "Print Set List…");
        QTRY_VERIFY_WITH_TIMEOUT(!answer.isActive(), 15000);
        QCOMPARE(seen, QString("Print Set List"));
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(prompts.textOffered.constLast(), QString("Friday at the Crown"));
        QCOMPARE(w.busyLabel->text(),
                 "Wrote the set list for the stage (2 entries) to " + pdf + "."); // nothing printed
    }

    // Compare with… a patch file: the differing slots marked and counted, a slot's fields one
    // under another; the file's patch put in the bank, Undo taking it back, the window following.
    void compareWithAFile() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the menu and the compare window are used with real input on a virtual X server");
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        QStringList other = bankOf();
        other[5] = record(5, "Lead Boost");
        other[9] = "Patch 9,9,0,fx9,1,7,3\n";
        QTemporaryDir dir;
        QVERIFY(writeTextFile(dir.filePath("other.txt"), formatPatchFile(other)));
        prompts.choiceAnswers = {0}; // A Patch File…
        prompts.fileAnswers = {dir.filePath("other.txt")};
        CHOOSE_FROM_MENU(w, 0, "Compare with…");
        CompareWindow* c = nullptr;
        QTRY_VERIFY((c = w.findChild<CompareWindow*>()) && c->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(c));
        QCOMPARE(c->windowTitle(), QString("Compare: The bank and other.txt"));
        QCOMPARE(c->countLabel->text(), QString("2 of 128 slots differ: 5, 9."));
        QCOMPARE(c->chosenSlot(), 5); // the first that differs
        const auto markedFields = [c] {
            QStringList marked;
            for (int f = 0; f < c->fieldTable->rowCount(); ++f)
                if (c->fieldTable->item(f, 1)->font().bold())
                    marked << c->fieldTable->item(f, 0)->text();
            return marked;
        };
        QCOMPARE(markedFields(), QStringList{"name"});
        QCOMPARE(c->slotTable->item(5, 0)->text(), QString("\u2260"));
        QCOMPARE(c->slotTable->item(6, 0)->text(), QString());

        c->slotTable->scrollToItem(c->slotTable->item(9, 1));
        user::click(c->slotTable->viewport(), Qt::LeftButton, {},
                    c->slotTable->visualItemRect(c->slotTable->item(9, 1)).center());
        QTRY_COMPARE(c->chosenSlot(), 9);
        QCOMPARE(markedFields(), QStringList{"value 5"});
        QCOMPARE(c->fieldTable->item(5, 1)->text(), QString("2"));
        QCOMPARE(c->fieldTable->item(5, 2)->text(), QString("7"));
        QVERIFY(!c->takeAButton->isEnabled()); // A is the bank
        user::click(c->takeBButton);
        QTRY_COMPARE(w.patchList[9], other[9]);
        QCOMPARE(c->countLabel->text(), QString("1 of 128 slots differs: 5."));
        QVERIFY(!c->takeBButton->isEnabled()); // the bank holds it now

        user::click(c->onlyDiffering);
        QTRY_VERIFY(c->slotTable->isRowHidden(0));
        QVERIFY(!c->slotTable->isRowHidden(5));

        // The librarian's Undo takes it back; the window follows the bank.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(w.patchList[9], record(9));
        QTRY_COMPARE(c->countLabel->text(), QString("2 of 128 slots differ: 5, 9."));

        // Any bank on either side: the pedal, read now, in the bank's place.
        c->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(c));
        pedal.clearReceived();
        prompts.choiceAnswers = {2}; // The Bank, A Patch File…, The Pedal, A Snapshot…
        user::click(c->otherAButton);
        QTRY_VERIFY(c->windowTitle().startsWith("Compare: The pedal (read "));
        QVERIFY(pedal.received().startsWith("RX-"));
        QVERIFY2(c->windowTitle().endsWith(" and other.txt"), qPrintable(c->windowTitle()));
        QCOMPARE(c->countLabel->text(), QString("2 of 128 slots differ: 5, 9."));
        QVERIFY(user::closeWindow(c));
    }

    // Find Duplicate Sounds lists the groups that sound the same, whatever their names and
    // slots; choosing a group selects its rows.
    void findDuplicateSounds() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the menu and the dialog are used with real input on a virtual X server");
        QStringList bank = bankOf();
        bank[40] = "Lead copy,40,0,fx3,1,2,3\n";    // sounds as slot 3
        bank[99] = "Clean again,99,0,fx10,1,2,3\n"; // as slot 10
        PtyPedal pedal;
        pedal.playBank(bank);
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        CHOOSE_FROM_MENU(w, 0, "Find Duplicate Sounds");
        DuplicatesDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = w.findChild<DuplicatesDialog*>()) && dialog->isVisible());
        QCOMPARE(rows(dialog->groupList), (QStringList{"Slots 3 and 40: Patch 3, Lead copy",
                                                       "Slots 10 and 99: Patch 10, Clean again"}));
        QCOMPARE(w.busyLabel->text(), QString("2 groups of patches sound the same."));
        QCOMPARE(w.listBox1->selectedRows(), (QList<int>{3, 40})); // the first, chosen at once
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        user::click(dialog->groupList->viewport(), Qt::LeftButton, {},
                    dialog->groupList->visualItemRect(dialog->groupList->item(1)).center());
        QTRY_COMPARE(w.listBox1->selectedRows(), (QList<int>{10, 99}));
        QCOMPARE(w.patchList, bank); // nothing changed
        QVERIFY(user::closeWindow(dialog));
    }

    // Rename, a move across 20 rows, copy and paste, each undone and redone with the keys and
    // the menu; then Send Changes sends exactly the slots that changed, each naming its slot.
    void editUndoRedoThenSendChanges() {
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("drag and drop needs a window system; ctest runs this test on a virtual X "
                  "server");
        PtyPedal pedal;
        pedal.playBank(bankOf());
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [&pedal] { return QStringList{pedal.slavePath()}; });
        QVERIFY(gotAndShown(w, pedal));
        const QString title = w.windowTitle();
        const QStringList got = w.patchList;

        // Rename: F2 on the highlighted row, the new name typed, Enter.
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 3));
        user::key(w.listBox1, Qt::Key_F2);
        QTRY_VERIFY(w.listBox1->editor());
        user::type(w.listBox1, "Lead Boost");
        user::key(w.listBox1, Qt::Key_Return);
        QTRY_COMPARE(w.patchList[3], record(3, "Lead Boost"));
        QCOMPARE(w.listBox1->rowText(3), QString("Lead Boost"));
        QCOMPARE(w.windowTitle(), title + " *");
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(w.patchList, got);
        QCOMPARE(w.windowTitle(), title); // back to what the pedal gave
        user::key(w.listBox1, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(w.patchList[3], record(3, "Lead Boost"));

        // A move across 20 rows: slot 2's patch dropped on slot 22's row.
        w.listBox1->scrollToTop();
        user::dragRow(w.listBox1, 2, 22, [&w] { return w.listBox1->dropRow() == 22; });
        QTRY_COMPARE(w.patchList[22], movedTo(2, 22));
        QCOMPARE(w.patchList[2], movedTo(3, 2, "Lead Boost"));
        QCOMPARE(w.patchList[21], movedTo(22, 21));
        QCOMPARE(w.listBox1->rowText(22), QString("Patch 2"));
        QCOMPARE(w.busyLabel->text().left(32), QString("Move of \"Patch 2\" to slot 22. 21"));
        const QStringList moved = w.patchList;
        CHOOSE_FROM_MENU(w, 22, "Undo Move of \"Patch 2\" to slot 22");
        QTRY_COMPARE(w.patchList[2], movedTo(2, 2));
        QCOMPARE(w.patchList[3], record(3, "Lead Boost"));
        user::key(w.listBox1, Qt::Key_Y, Qt::ControlModifier);
        QTRY_COMPARE(w.patchList, moved);

        // Copy slot 40, paste over slot 50; undo and redo from the menu.
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 10));
        w.listBox1->setCurrentRow(40);
        user::key(w.listBox1, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(w.busyLabel->text(), QString("Copied patch 40, \"Patch 40\"."));
        w.listBox1->setCurrentRow(50);
        user::key(w.listBox1, Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(w.patchList[50], movedTo(40, 50));
        w.listBox1->scrollToRow(50);
        CHOOSE_FROM_MENU(w, 50, "Undo Paste of \"Patch 40\" over slot 50");
        QTRY_COMPARE(w.patchList[50], record(50));
        CHOOSE_FROM_MENU(w, 50, "Redo Paste of \"Patch 40\" over slot 50");
        QTRY_COMPARE(w.patchList[50], movedTo(40, 50));

        // The marks follow, and Send Changes sends those slots, each record naming its slot.
        QList<int> changed;
        for (int slot = 2; slot <= 22; ++slot)
            changed << slot;
        changed << 50;
        QCOMPARE(w.bank().changes(), changed);
        pedal.clearReceived();
        w.sendChangesClick();
        QByteArray expected = "RX-";
        for (const int slot : changed)
            expected += w.patchList[slot].toUtf8();
        expected += w.patchList[127].toUtf8() + "RX-";
        QCOMPARE(pedal.received(), expected);
        QCOMPARE(pedal.bank(), w.patchList);
        QVERIFY2(w.busyLabel->text().endsWith("the pedal now matches the bank."),
                 qPrintable(w.busyLabel->text()));
        QCOMPARE(w.windowTitle(), title); // sent: nothing is left unsaved
        QCOMPARE(prompts.notices.size(), 0);
    }

    // A set list entry follows its patch when it moves, and is marked when another patch is
    // pasted over it.
    void setListEntriesFollowTheirPatch() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.bank().fillFromFile(bankOf());
        w.setList.replace({{5, "Five"}, {9, "Nine"}});
        QVERIFY(w.bank().apply(movePatch(w.patchList, 5, 9)));
        QCOMPARE(w.setList.entries().at(0).slot, 9);
        QCOMPARE(w.setList.entries().at(1).slot, 8);
        QCOMPARE(w.listBox2->rowText(0), QString("Five"));
        QVERIFY(w.bank().apply(pastePatch(w.patchList, w.patchList[0], 9)));
        QVERIFY(w.setList.entries().at(0).patchReplaced);
        QVERIFY(!w.listBox2->rowData(0, Qt::ToolTipRole).toString().isEmpty());
        w.bank().undo();
        QVERIFY(!w.setList.entries().at(0).patchReplaced);
        w.bank().undo();
        QCOMPARE(w.setList.entries().at(0).slot, 5);
        QCOMPARE(w.setList.entries().at(1).slot, 9);
    }

    // A patch from another window, or a patch file, dropped on a row: that row's slot takes the
    // record (the file's of the same position, or its first), naming the slot; a file Load from
    // Disk would refuse changes nothing.
    void dropsFromElsewhere() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.bank().fillFromFile(bankOf());
        QTemporaryDir dir;
        const auto file = [&dir](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            return dir.filePath(name);
        };
        const QString three =
            file("three.txt", "KVPatchFile\n3\nA,0,0,x,1,2,3\nB,1,0,x,1,2,3\nC,2,0,x,1,2,3\n");
        emit w.listBox1->fileDropped(three, 2);
        QCOMPARE(w.patchList[2], QString("C,2,0,x,1,2,3\n"));
        emit w.listBox1->fileDropped(three, 70);
        QCOMPARE(w.patchList[70], QString("A,70,0,x,1,2,3\n"));
        emit w.listBox1->recordDropped("Other,3,0,fx,1,2,3\n", 9);
        QCOMPARE(w.patchList[9], QString("Other,9,0,fx,1,2,3\n"));
        const QStringList before = w.patchList;
        emit w.listBox1->fileDropped(file("bad.txt", "not a patch file\n"), 4);
        QCOMPARE(prompts.lastText(), QString("This file does not contain correct 'patch' data"));
        QCOMPARE(w.patchList, before);
        QCOMPARE(w.bank().undoText(), QString("Paste of \"Other\" over slot 9"));
    }

    // A name the bank refuses leaves the row as it was; after the editor closes, the list has the
    // keyboard again on that row.
    void aRefusedNameLeavesTheRow() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.bank().fillFromFile(bankOf());
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        user::click(w.listBox1->viewport(), Qt::LeftButton, {}, user::rowCentre(w.listBox1, 3));
        user::key(w.listBox1, Qt::Key_F2);
        QTRY_VERIFY(w.listBox1->editor());
        user::key(w.listBox1, Qt::Key_A, Qt::ControlModifier);
        user::key(w.listBox1, Qt::Key_Backspace);
        user::key(w.listBox1, Qt::Key_Return);
        QTRY_VERIFY(!w.listBox1->editor());
        QCOMPARE(w.listBox1->rowText(3), QString("Patch 3"));
        QCOMPARE(w.busyLabel->text(),
                 QString("Not changed: a name needs at least one character that is not a blank."));
        QCOMPARE(QApplication::focusWidget(), w.listBox1);
        QCOMPARE(w.listBox1->currentRow(), 3);
        QCOMPARE(w.bank().undoText(), QString("Load from Disk"));
    }

    // Swap with… asks for the other slot.
    void swapAsksForTheOtherSlot() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.bank().fillFromFile(bankOf());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.listBox1->setCurrentRow(4);
        prompts.numberAnswers = {100};
        w.patchesPane()->swapAction->trigger();
        QTRY_COMPARE(w.patchList[100], movedTo(4, 100));
        QCOMPARE(w.patchList[4], movedTo(100, 4));
        QCOMPARE(prompts.notices.last().text,
                 QString("Swap the patch in slot 4 with the patch in slot:"));
        w.patchesPane()->swapAction->trigger(); // cancelled: nothing changes
        QTest::qWait(50);
        QCOMPARE(w.patchList[4], movedTo(100, 4));
    }
};

QTEST_MAIN(TestLibrarianEditing)
#include "test_librarian_editing.moc"
