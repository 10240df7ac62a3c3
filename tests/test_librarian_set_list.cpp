/*
 * These tests drive a librarian window with simulated mouse and key events, then compare the Set
 * List's entries, the rows on screen, the trace lines and the scripted prompts. Steps within a
 * test build on each other: the remembered position, the entries and the answers left over from
 * one step decide what the next one does, so reordering them changes the expected values. Most
 * tests start from Loaded, which fills the bank without a pedal, while the sending test uses a rig
 * whose pedal end records the bytes it gets. Button handlers run inside click(), so scripted
 * answers and hooks have to be in place before the button is pressed.
 */
#include "core/patch_record.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "librarian/librarian_window.h"
#include "support/pacing.h"
#include "support/pedal_rig.h"
#include "support/scripted_prompts.h"
#include "support/user_input.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace kv;

namespace {
// visualRect answers in viewport coordinates, which is why the helpers below send their events to
// the viewport and not to the list itself.
QPoint rowCentre(QListView* list, int row) {
    return list->visualRect(list->model()->index(row, 0)).center();
}
void click(QListView* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, row));
}
// A negative row means the blank strip 3 pixels above the viewport's bottom edge, which lies below
// the last row only while the rows do not fill the list. With the right button no plain click is
// sent first, so a caller that wants a row highlighted must click it beforehand.
void doubleClick(QListView* list, int row, Qt::MouseButton button = Qt::LeftButton) {
    const QPoint at = row < 0 ? QPoint(5, list->viewport()->height() - 3) : rowCentre(list, row);
    if (button == Qt::LeftButton)
        QTest::mouseClick(list->viewport(), button, {},
                          at); // the first click of the pair highlights
    QTest::mouseDClick(list->viewport(), button, {}, at);
}
void controlClick(QListView* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rowCentre(list, row));
}
// Gives the slots in list order with duplicates kept, so one comparison checks both which entries
// exist and where they stand.
QList<int> slotsOf(const SetList& s) {
    QList<int> out;
    for (const auto& e : s.entries())
        out << e.slot;
    return out;
}

// A librarian whose bank holds `count` records, as after a load.
struct Loaded {
    // Declared before w because members are built in declaration order and w's initializer uses
    // prompts; at the end w is destroyed first.
    ScriptedPrompts prompts;
    LibrarianWindow w{prompts, [] { return QStringList{}; }};
    explicit Loaded(int count = 10) {
        QStringList file;
        for (int i = 0; i < count; ++i)
            file << record(i);
        w.bank().fillFromFile(file);
        // Filling the bank directly bypasses the load button, so the flag is set by hand. It is
        // set for a count of 0 too, which gives a window that counts as loaded but has no rows.
        w.patchesLoaded = true;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
};
} // namespace

class TestLibrarianSetList : public QObject {
    Q_OBJECT
  private slots:
    void addInsertRemoveWithTheMouse() {
        Loaded l;
        auto& w = l.w;
        TraceCapture trace;
        doubleClick(w.listBox1, 7);
        QCOMPARE(rows(w.listBox2), QStringList{"Patch 7"});
        QCOMPARE(slotsOf(w.setList), QList<int>{7});
        // The traced values are those from before the add: insertIndex is the number of entries,
        // still 0 here although the list now holds one.
        QCOMPARE(trace.lines.last(), QString("setListSelection = None, insertIndex = 0"));
        doubleClick(w.listBox1, 1);
        doubleClick(w.listBox1, 2);
        QVERIFY((w.listBox2->selectedRow() < 0));

        click(w.listBox2, 1); // remember position 1, then insert above it
        QCOMPARE(trace.lines.last(), QString("You clicked item 1 in the Set List listbox"));
        QVERIFY((w.listBox1->selectedRow() < 0)); // one highlight in the window
        doubleClick(w.listBox1, 4);
        // Before this insert the list was 7, 1, 2, hence insertIndex = 3. Slot 4 goes in at
        // position 1 and pushes slots 1 and 2 down, giving 7, 4, 1, 2.
        QCOMPARE(trace.lines.last(), QString("setListSelection = 1, insertIndex = 3"));
        QCOMPARE(slotsOf(w.setList), (QList<int>{7, 4, 1, 2}));
        QVERIFY((w.listBox2->selectedRow() < 0));
        // This asks whether a position is remembered at all, not whether it is zero. One insert
        // uses the position up.
        QVERIFY(!w.setList.setListSelection());
        doubleClick(w.listBox1, 5); // position forgotten: appends
        QCOMPARE(slotsOf(w.setList), (QList<int>{7, 4, 1, 2, 5}));

        // Position 0 is a real position and must stay distinct from having none; if the two were
        // mixed up, slot 9 would be appended at the end.
        click(w.listBox2, 0);
        doubleClick(w.listBox1, 9);
        QCOMPARE(slotsOf(w.setList).first(), 9); // position 0 puts it first

        // The list is now 9, 7, 4, 1, 2, 5, so position 3 is slot 1, the one missing from the
        // result below. The left click has to come first, since it sets what the right double
        // click removes.
        click(w.listBox2, 3); // remove entry 3 with the right double click
        doubleClick(w.listBox2, 3, Qt::RightButton);
        QCOMPARE(slotsOf(w.setList), (QList<int>{9, 7, 4, 2, 5}));
        QCOMPARE(rows(w.listBox2),
                 (QStringList{"Patch 9", "Patch 7", "Patch 4", "Patch 2", "Patch 5"}));
        QVERIFY(!w.setList.setListSelection());
        doubleClick(w.listBox2, 1, Qt::RightButton); // nothing remembered: nothing happens
        // insertIndex serves as the entry count here: still 5 means nothing was removed.
        QCOMPARE(w.setList.insertIndex(), 5);

        // Click row 3, then a Patches row: the highlight moves, the position stays.
        click(w.listBox2, 3);
        click(w.listBox1, 0);
        QVERIFY((w.listBox2->selectedRow() < 0));
        // The two gestures depend on different state. Removing needs a highlighted Set List row,
        // which the click in Patches took away; inserting needs only the remembered position 3, so
        // slot 8 lands in front of slot 2.
        doubleClick(w.listBox2, 3, Qt::RightButton); // nothing highlighted: removes nothing
        QCOMPARE(w.setList.insertIndex(), 5);
        doubleClick(w.listBox1, 8); // still inserts above entry 3
        QCOMPARE(slotsOf(w.setList), (QList<int>{9, 7, 4, 8, 2, 5}));

        // Control + click forgets the position and clears the highlight.
        click(w.listBox2, 2);
        // The row clicked here is not the remembered one, which shows that clearing does not
        // depend on the row and that row 4 does not become the new position. Slot 6 is therefore
        // appended.
        controlClick(w.listBox2, 4);
        QVERIFY((w.listBox2->selectedRow() < 0));
        QVERIFY(!w.setList.setListSelection());
        doubleClick(w.listBox1, 6);
        QCOMPARE(slotsOf(w.setList).last(), 6);
        QVERIFY(l.prompts.notices.isEmpty());
    }

    void emptyAndFullNotices() {
        Loaded l(0);
        auto& w = l.w;
        // With no rows there is nothing to aim at, so the double click lands on blank space and
        // still has to bring up the notice.
        doubleClick(w.listBox1, -1);
        QCOMPARE(l.prompts.lastText(),
                 QString("Sorry, the list is empty!\nClick 'Load from Disk' or 'Get from Pedal' "
                         "to populate the Patches list."));
        // An empty list gives a notice, whereas a filled list with nothing remembered ignores the
        // same gesture silently.
        doubleClick(w.listBox2, -1, Qt::RightButton);
        QCOMPARE(l.prompts.lastText(), QString("Sorry, the list is empty!\nNothing to remove"));
        doubleClick(w.listBox2, -1); // no editor on an empty list
        QVERIFY(!w.listBox2->editor());

        // One record is enough to fill the Set List, because the same slot may be entered any
        // number of times up to the limit.
        w.bank().fillFromFile({record(0)});
        for (int i = 0; i < 128; ++i)
            doubleClick(w.listBox1, 0);
        QCOMPARE(w.setList.insertIndex(), 128);
        // The two notices are those from the empty lists above, so none of the 128 adds raised
        // one: the 128th entry is still accepted and the next is the first to be refused.
        QCOMPARE(l.prompts.notices.size(), 2);
        doubleClick(w.listBox1, 0);
        QCOMPARE(l.prompts.lastText(),
                 QString("The Set List is full! Set List can hold a maximum of 128 entries"));
        QCOMPARE(w.setList.insertIndex(), 128);
        // The rows are counted as well as the entries, so a refused add that still drew a row
        // would show up here.
        QCOMPARE(w.listBox2->count(), 128);
    }

    void editInPlace() {
        Loaded l;
        auto& w = l.w;
        for (int s : {3, 4, 5})
            doubleClick(w.listBox1, s);
        click(w.listBox2, 1);
        QVERIFY(w.setList.setListSelection());

        doubleClick(w.listBox2, 1);
        QLineEdit* editor = w.listBox2->editor();
        QVERIFY(editor);
        QVERIFY(!w.setList.setListSelection()); // an edit forgets the position
        QCOMPARE(editor->text(), QString("Patch 4"));
        // The whole name is selected when the editor opens, so the first accepted key replaces it.
        // The typing below relies on this: "Lead!" replaces "Patch 4" instead of extending it.
        QCOMPARE(editor->selectedText(), QString("Patch 4"));
        QCOMPARE(editor->font().pointSize(), 12);
        QCOMPARE(editor->width(), w.listBox2->width() - 1);
        QCOMPARE(editor->x(), 0);
        // rowRect is relative to the viewport while the editor's position is compared in the
        // list's coordinates, so the row's corner is mapped across before the comparison.
        QCOMPARE(editor->y(),
                 w.listBox2->viewport()->mapTo(w.listBox2, w.listBox2->rowRect(1).topLeft()).y());
        QVERIFY((w.listBox1->selectedRow() < 0) && (w.listBox2->selectedRow() < 0));

        // The grab: the rest of the window does not respond while the editor is open.
        doubleClick(w.listBox1, 9);
        // Focus may arrive only after events have been processed, so this retries instead of
        // testing once. The count after it shows that the double click on Patches added nothing.
        QTRY_VERIFY(editor->hasFocus());
        QCOMPARE(w.setList.insertIndex(), 3);

        // A comma and non-ASCII are refused as typed.
        QTest::keyClicks(editor, "Lead,");
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_Eacute, QString(QChar(0xE9)),
                            Qt::NoModifier);
        QTest::keyClicks(editor, "!");
        QCOMPARE(editor->text(), QString("Lead!"));
        QTest::keyClick(editor, Qt::Key_Return);
        QVERIFY(!w.listBox2->editor());
        // Enter pads the name with blanks to 16 characters: "Lead!" has 5, so 11 follow. Only the
        // name changes; the entry keeps slot 4.
        QCOMPARE(w.listBox2->rowText(1), QString("Lead!           "));
        QCOMPARE(w.setList.entries()[1], (SetListEntry{4, "Lead!           "}));

        // A word the pedal takes as a message at the line start is refused as typed too: the
        // keys that would complete it do nothing, and the same word later in the name is fine.
        doubleClick(w.listBox2, 1);
        // editor() went null when Enter closed the previous edit, so the pointer has to be fetched
        // again after each opening.
        editor = w.listBox2->editor();
        QTest::keyClicks(editor, "RX-Lead");
        // R and X are accepted, the hyphen is dropped because it would complete "RX-", and the
        // letters after it are taken again. In the next case the "o" that would complete "hello"
        // is dropped in the same way, while the blank and "there" still go in.
        QCOMPARE(editor->text(), QString("RXLead"));
        QCOMPARE(qobject_cast<NameEditor*>(editor)->refusal(),
                 QString("The pedal could not take that name: its name begins with \"RX-\", "
                         "which the pedal takes as a request for its patches."));
        editor->clear();
        QTest::keyClicks(editor, "hello there");
        QCOMPARE(editor->text(), QString("hell there"));
        editor->clear();
        QTest::keyClicks(editor, "Lead HX");
        QCOMPARE(editor->text(), QString("Lead HX"));
        QTest::keyClick(editor, Qt::Key_Escape);

        doubleClick(w.listBox2, 2);
        editor = w.listBox2->editor();
        // Twenty characters are typed and the last four, g to j, are refused. The 16 that remain
        // fill the name exactly, so Enter has nothing to pad.
        QTest::keyClicks(editor, "0123456789abcdefghij");
        // It stops at the width Enter stores, and says so.
        QCOMPARE(editor->text(), QString("0123456789abcdef"));
        QCOMPARE(qobject_cast<NameEditor*>(editor)->refusal(),
                 QString("A name holds at most 16 characters."));
        // The keypad's Enter key stores the name just as Return does above.
        QTest::keyClick(editor, Qt::Key_Enter);
        QCOMPARE(w.setList.entries()[2].name, QString("0123456789abcdef"));

        doubleClick(w.listBox2, 0);
        editor = w.listBox2->editor();
        QTest::keyClicks(editor, "Changed");
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(!w.listBox2->editor());
        // The name comes back without padding, so Escape stores nothing at all; writing the old
        // text back through Enter's path would have made it 16 characters long.
        QCOMPARE(w.listBox2->rowText(0), QString("Patch 3"));
        QCOMPARE(slotsOf(w.setList), (QList<int>{3, 4, 5}));

        // A double click below the last row edits the last row; an emptied editor stores 16 blanks.
        doubleClick(w.listBox2, -1);
        editor = w.listBox2->editor();
        QVERIFY(editor);
        // edit_item is the index of the row being edited, 2 being the last of three. On an empty
        // list the same double click opens no editor.
        QCOMPARE(w.listBox2->edit_item, 2);
        editor->clear();
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(w.setList.entries()[2].name, QString(16, ' '));
    }

    void saveAndLoad() {
        QTemporaryDir dir;
        Loaded l;
        auto& w = l.w;
        TraceCapture trace;
        w.saveSetListButton->click();
        QCOMPARE(l.prompts.lastText(), QString("The Set List is empty. There's nothing to save"));
        // The emptiness check comes before the file dialog, so the user is not asked for a name in
        // vain.
        QVERIFY(l.prompts.dialogTitles.isEmpty());

        for (int s : {2, 9, 4})
            doubleClick(w.listBox1, s);
        w.setList.rename(1, "Lead            ");
        // rename() was called on the list itself and not through the window, so the pane is told
        // to redraw its rows.
        w.setListPane()->showRows();
        // The answers are used up in order, the first by this save and the second by the load
        // further down. The first has no extension, yet the file read back is set.txt, so saving
        // adds it.
        l.prompts.fileAnswers = {dir.filePath("set"), dir.filePath("set.txt")};
        w.saveSetListButton->click();
        // The file holds a heading, the entry count, then a slot line and a name line for each
        // entry. Names are written as they stand, so the 16-character one keeps its trailing
        // blanks.
        QCOMPARE(*readTextLines(dir.filePath("set.txt")),
                 (QStringList{"KVSetList\n", "3\n", "2\n", "Patch 2\n", "9\n", "Lead            \n",
                              "4\n", "Patch 4\n"}));

        const QList<SetListEntry> saved = w.setList.entries();
        // The list is emptied first, so that a match after loading can only come from the file.
        w.setList.replace({});
        w.setListPane()->showRows();
        // Cleared so that the exact comparison below sees nothing but the lines of this load.
        trace.lines.clear();
        w.loadSetListButton->click();
        QCOMPARE(l.prompts.dialogTitles.last(), QString("Select a 'Set List' file to open"));
        QCOMPARE(w.setList.entries(), saved);
        QCOMPARE(rows(w.listBox2), (QStringList{"Patch 2", "Lead            ", "Patch 4"}));
        QCOMPARE(trace.lines,
                 (QStringList{"Load Set List from Computer", dir.filePath("set.txt"), "KVSetList\n",
                              "There are: 3 entries in the SetList",
                              "List entry number: 0 uses patch number: 2",
                              "Patch name is: <Patch 2> and it's length is: 7",
                              "List entry number: 1 uses patch number: 9",
                              "Patch name is: <Lead            > and it's length is: 16",
                              "List entry number: 2 uses patch number: 4",
                              "Patch name is: <Patch 4> and it's length is: 7"}));

        // Bad files change nothing.
        QFile bad(dir.filePath("bad.txt"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // The heading, the count and the first entry are well formed; slot 200 is what spoils the
        // file. Because a good entry comes first, a load that applied entries as it read them
        // would leave a changed list behind.
        bad.write("KVSetList\n2\n1\nA\n200\nB\n");
        bad.close();
        l.prompts.fileAnswers = {dir.filePath("bad.txt")};
        w.loadSetListButton->click();
        QCOMPARE(l.prompts.notices.last().title, QString("Error"));
        QCOMPARE(l.prompts.lastText(),
                 QString("This file does not contain correct 'Set List' data"));
        QCOMPARE(w.setList.entries(), saved);

        // A name the pedal would take as a message: refused, naming the entry.
        QVERIFY(writeTextFile(dir.filePath("words.txt"), "KVSetList\n2\n1\nA\n3\nRX-Lead\n"));
        l.prompts.fileAnswers = {dir.filePath("words.txt")};
        w.loadSetListButton->click();
        // The message counts entries from one, unlike the trace above, which numbers them from
        // zero.
        QCOMPARE(l.prompts.lastText(),
                 QString("This file does not contain correct 'Set List' data:\nentry 2, "
                         "\"RX-Lead\", cannot be sent to the pedal: its name begins with \"RX-\", "
                         "which the pedal takes as a request for its patches."));
        QCOMPARE(w.setList.entries(), saved);

        // A patch file is refused too.
        QVERIFY(writeTextFile(dir.filePath("patches.txt"), "KVPatchFile\n0\n"));
        l.prompts.fileAnswers = {dir.filePath("patches.txt")};
        w.loadSetListButton->click();
        QCOMPARE(l.prompts.lastText(),
                 QString("This file does not contain correct 'Set List' data"));
        QCOMPARE(w.setList.insertIndex(), 3);

        // A remembered position past the end of a loaded list is forgotten.
        QVERIFY(writeTextFile(dir.filePath("one.txt"), "KVSetList\n1\n5\nOnly\n"));
        // Position 2 fits the three rows shown now but not the single row loaded next. Had it been
        // kept, the add below would aim beyond the end; forgotten, it lets slot 1 be appended
        // after slot 5.
        click(w.listBox2, 2);
        l.prompts.fileAnswers = {dir.filePath("one.txt")};
        w.loadSetListButton->click();
        QCOMPARE(rows(w.listBox2), QStringList{"Only"});
        QVERIFY(!w.setList.setListSelection());
        doubleClick(w.listBox1, 1);
        QCOMPARE(slotsOf(w.setList), (QList<int>{5, 1}));
    }

    // Builds its own window because Loaded would set patchesLoaded. As with saving, the refusal
    // comes before any file dialog.
    void loadNeedsPatches() {
        ScriptedPrompts prompts;
        LibrarianWindow w(prompts, [] { return QStringList{}; });
        w.loadSetListButton->click();
        QCOMPARE(prompts.lastText(),
                 QString("The Patches List is not Loaded\nUse the 'Load from Disk' or "
                         "'Get from Pedal' buttons to load patches."));
        QVERIFY(prompts.dialogTitles.isEmpty());
    }

    void sendToThePedal() {
        PedalRig<LibrarianWindow> rig({std::nullopt, 300, false});
        PtyPedal& pedal = rig.pedal;
        ScriptedPrompts& prompts = rig.prompts;
        LibrarianWindow& w = rig.w;
        // No pedal is connected yet, and still the notice is about the empty list: that check
        // comes before the one for the connection, which the second click reaches.
        w.sendSetListButton->click();
        QCOMPARE(prompts.lastText(), QString("The Set List is empty. There's nothing to send!"));
        for (int i = 0; i < 12; ++i)
            w.bank().setRecord(i, record(i));
        // The record in slot 127 goes out after the entries as the closing line, so the bank needs
        // one before a send.
        w.bank().setRecord(127, "Closing,127,0,fx,0,0,0\n");
        w.patchesLoaded = true;
        w.setList.replace({{10, "Lead            "}, {3, "Patch 3"}, {11, "Patch 11"}});
        w.sendSetListButton->click();
        QCOMPARE(prompts.lastText(), LibrarianWindow::notConnectedMsg);

        QVERIFY(rig.connectPedal());

        w.sendSetListButton->click(); // Cancel sends nothing
        QCOMPARE(prompts.notices.last().title, QString("Warning"));
        // Entries go to consecutive slots from 65 on, whatever slot they were taken from, so three
        // entries cover 65 to 67.
        QCOMPARE(prompts.lastText(), QString("This will overwrite patches 65 to 67"));
        // That nothing arrives cannot be waited for, so stray bytes get 100 ms to turn up before
        // the check.
        QTest::qWait(100);
        QCOMPARE(pedal.received(), QByteArray());

        TraceCapture trace;
        prompts.confirmAnswers = {true};
        QElapsedTimer clock;
        clock.start();
        w.sendSetListButton->click();
        const qint64 elapsed = clock.elapsed();
        // Each line joins three sources: the name from the Set List, the target slot 65 plus the
        // entry's index, and the remaining fields from the bank's record. The first entry thus
        // carries "Lead" and slot 65 with the fx10 data of record 10. The closing record is sent
        // unchanged.
        const QByteArray expected = "Lead            ,65,0,fx10,1,2,3\nPatch 3,66,0,fx3,1,2,3\n"
                                    "Patch 11,67,0,fx11,1,2,3\nClosing,127,0,fx,0,0,0\n";
        QVERIFY(
            pedal.waitFor([&](const QByteArray& got) { return got.size() >= expected.size(); }));
        QCOMPARE(pedal.received(), expected);
        // The pauses before the second, third and closing lines add up to 100 + 100 + 200 = 400
        // ms. Only a lower bound is checked, since a busy machine may take longer.
        QVERIFY2(elapsed >= 400, qPrintable(QString::number(elapsed)));
        // 100 ms after each record, 200 ms before the closing one.
        const auto lines = linesAt(pedal);
        QCOMPARE(lines.size(), size_t(4));
        const QString fault = pacingFault(lines, {0, 100, 100, 200});
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(trace.lines.mid(0, 4),
                 (QStringList{"Send Set List to Pedal", "Sending 3 patches to the pedal.",
                              "Original:\t " + record(10),
                              "Sending as:\t Lead            ,65,0,fx10,1,2,3\n"}));
        // Two opening lines and a pair for each of the three patches make 8, which leaves none for
        // the closing record.
        QCOMPARE(trace.lines.size(), 8);
        QCOMPARE(w.patchList[10], record(10)); // the bank is not changed

        // Refusals before anything goes out.
        pedal.clearReceived();
        // Slot 50 was never filled: the bank holds 0 to 11 and 127. The entry before it is good,
        // so the whole list has to be checked before the first byte is sent.
        w.setList.replace({{10, "A"}, {50, "Never"}});
        w.sendSetListButton->click();
        QCOMPARE(
            prompts.lastText(),
            QString(
                "Entry 2 of the Set List, \"Never\", uses patch 50, which holds no patch data.\n"
                "Load or get the patches first, or remove that entry. Nothing was sent."));
        w.bank().setRecord(5, "Five,5,0,Caf\u00e9,1,2,3\n"); // a record the pedal cannot take
        // The entry's own name is plain ASCII; the accented letter sits in the bank record's
        // effect field, so the check must cover the record as well as the name.
        w.setList.replace({{10, "A"}, {5, "Cafe"}});
        w.sendSetListButton->click();
        QCOMPARE(prompts.notices.last().title, QString("Information"));
        QCOMPARE(prompts.lastText(),
                 QString("Entry 2 of the Set List, \"Cafe\", cannot be sent from patch 5: it "
                         "holds the character \"\u00e9\" (U+00E9), which is not plain printable "
                         "ASCII.\nNothing was sent."));
        // Slots 65 to 127 make 127 - 65 + 1 = 63 places, so 64 entries are the smallest list that
        // is too long.
        QList<SetListEntry> many;
        for (int i = 0; i < 64; ++i)
            many.append({1, "x"});
        w.setList.replace(many);
        w.sendSetListButton->click();
        QCOMPARE(
            prompts.lastText(),
            QString(
                "The Set List has 64 entries, but the pedal's slots 65 to 127 hold at most 63.\n"
                "Remove some entries, then send again."));
        QTest::qWait(100);
        // One check covers the three refusals above, since the received bytes were last cleared
        // before the first of them.
        QCOMPARE(pedal.received(), QByteArray());

        // Unplugged during the send.
        many.removeLast();
        // With one entry removed the list has exactly 63, the largest size that is accepted, so
        // this send does start.
        w.setList.replace(many);
        prompts.confirmAnswers = {true};
        // The cable comes out in the pause after the fourth record.
        pedal.whenReceived([](const QByteArray& got) { return got.count('\n') >= 4; },
                           [&pedal] { pedal.unplug(); });
        w.sendSetListButton->click();
        QCOMPARE(prompts.notices.last().title, QString("Error"));
        // Entry 5 goes to slot 69 and entry 6 to slot 70. Which write is the first to notice the
        // missing cable depends on timing, so either is accepted.
        QVERIFY2(QRegularExpression("^Sending failed at Set List entry [56] of 63, \"x\".\n"
                                    "The pedal's patches from (69|70) on may be incomplete\\.$")
                     .match(prompts.lastText())
                     .hasMatch(),
                 qPrintable(prompts.lastText()));
        // The busy label has to go away on the failure path too, not just after a completed send.
        QVERIFY(w.busyLabel->isHidden());
    }
};

QTEST_MAIN(TestLibrarianSetList)
#include "test_librarian_set_list.moc"
