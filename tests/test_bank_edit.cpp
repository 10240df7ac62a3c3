// The bank's edits as the editor and kvtool make them, and their undo and redo.

#include "core/bank.h"
#include "support/bank_fixture.h"

#include <QSignalSpy>
#include <QtTest>

using namespace kv;

namespace {
// "name@field1" for each slot of `which`, as a table cell reads.
QStringList cells(const QStringList& bank, const QList<int>& which) {
    QStringList out;
    for (const int slot : which)
        out << QStringLiteral("%1@%2").arg(patchName(bank.at(slot))).arg(*patchSlot(bank.at(slot)));
    return out;
}

BankEdit make(const QStringList& bank, const QString& operation) {
    const QStringList words = operation.split(' ');
    const auto number = [&words](int i) { return words.value(i).toInt(); };
    if (words.first() == "rename")
        return renamePatch(bank, number(1), words.mid(2).join(' '));
    if (words.first() == "move")
        return movePatch(bank, number(1), number(2));
    if (words.first() == "block")
        return movePatches(bank, number(1), number(2), number(3));
    if (words.first() == "paste")
        return pastePatch(bank, bank.at(number(1)), number(2));
    if (words.first() == "restore") {
        // A kept bank that differs in two slots and has no patch in a third.
        QStringList kept = bank;
        kept[3] = record(3, "Old 3");
        kept[60] = record(60, "Old 60");
        kept[70] = placeholderRecord;
        return restoreBank(bank, kept, "snapshot 7");
    }
    return swapPatches(bank, number(1), number(2));
}
} // namespace

class TestBankEdit : public QObject {
    Q_OBJECT
  private slots:
    // Each edit of a bank of "Patch N" records: the slots it changes, each with its name and
    // field 1 after it; undo puts back the bank before, byte for byte, and redo the bank after.
    void editsAndTheirUndo_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<QStringList>("after"); // "name@field1" of the changed slots
        QTest::addColumn<QString>("what");
        QTest::newRow("rename") << "rename 5 Lead Boost" << QList<int>{5}
                                << QStringList{"Lead Boost@5"}
                                << "Rename of \"Patch 5\" to \"Lead Boost\"";
        QTest::newRow("move down")
            << "move 2 8" << QList<int>{2, 3, 4, 5, 6, 7, 8}
            << QStringList{"Patch 3@2", "Patch 4@3", "Patch 5@4", "Patch 6@5",
                           "Patch 7@6", "Patch 8@7", "Patch 2@8"}
            << "Move of \"Patch 2\" to slot 8";
        QTest::newRow("move up") << "move 10 8" << QList<int>{8, 9, 10}
                                 << QStringList{"Patch 10@8", "Patch 8@9", "Patch 9@10"}
                                 << "Move of \"Patch 10\" to slot 8";
        QTest::newRow("move to the last slot")
            << "move 125 127" << QList<int>{125, 126, 127}
            << QStringList{"Patch 126@125", "Patch 127@126", "Patch 125@127"}
            << "Move of \"Patch 125\" to slot 127";
        QTest::newRow("a block down")
            << "block 2 4 7" << QList<int>{2, 3, 4, 5, 6, 7}
            << QStringList{"Patch 5@2", "Patch 6@3", "Patch 7@4",
                           "Patch 2@5", "Patch 3@6", "Patch 4@7"}
            << "Move of 3 patches (\"Patch 2\" to \"Patch 4\") to slots 5 to 7";
        QTest::newRow("a block up to the first slot")
            << "block 3 4 0" << QList<int>{0, 1, 2, 3, 4}
            << QStringList{"Patch 3@0", "Patch 4@1", "Patch 0@2", "Patch 1@3", "Patch 2@4"}
            << "Move of 2 patches (\"Patch 3\" to \"Patch 4\") to slots 0 to 1";
        QTest::newRow("a block to the last slot")
            << "block 124 125 127" << QList<int>{124, 125, 126, 127}
            << QStringList{"Patch 126@124", "Patch 127@125", "Patch 124@126", "Patch 125@127"}
            << "Move of 2 patches (\"Patch 124\" to \"Patch 125\") to slots 126 to 127";
        QTest::newRow("a block of one is a move")
            << "block 10 10 8" << QList<int>{8, 9, 10}
            << QStringList{"Patch 10@8", "Patch 8@9", "Patch 9@10"}
            << "Move of \"Patch 10\" to slot 8";
        QTest::newRow("paste") << "paste 3 40" << QList<int>{40} << QStringList{"Patch 3@40"}
                               << "Paste of \"Patch 3\" over slot 40";
        QTest::newRow("swap") << "swap 0 127" << QList<int>{0, 127}
                              << QStringList{"Patch 127@0", "Patch 0@127"}
                              << "Swap of slots 0 and 127";
        QTest::newRow("restore") << "restore" << QList<int>{3, 60}
                                 << QStringList{"Old 3@3", "Old 60@60"} << "Restore of snapshot 7";
    }
    void editsAndTheirUndo() {
        QFETCH(QString, operation);
        QFETCH(QList<int>, changed);
        QFETCH(QStringList, after);
        QFETCH(QString, what);
        Bank bank;
        bank.fillFromFile(bankOf());
        const QStringList before = bank.records();
        const BankEdit edit = make(before, operation);
        QVERIFY(!edit.refusal);
        QCOMPARE(edit.changed, changed);
        QCOMPARE(edit.what, what);
        QVERIFY(bank.apply(edit));
        QCOMPARE(cells(bank.records(), changed), after);
        for (int slot = 0; slot < 128; ++slot)
            if (!changed.contains(slot))
                QCOMPARE(bank.record(slot), before.at(slot));
        QVERIFY(bank.unsavedChanges());
        QCOMPARE(bank.undoText(), what);
        const QStringList edited = bank.records();
        QVERIFY(bank.undo());
        QCOMPARE(bank.records(), before);
        QVERIFY(!bank.unsavedChanges()); // the bank is the file again
        QCOMPARE(bank.redoText(), what);
        QVERIFY(bank.redo());
        QCOMPARE(bank.records(), edited);
    }

    // What the editor refuses changes nothing and leaves no step to undo.
    void refusedEdits() {
        QStringList bank = bankOf();
        bank[9] = placeholderRecord;
        const struct {
            BankEdit edit;
            QString why;
        } cases[] = {
            {renamePatch(bank, 3, "A,B"), "comma"},
            {renamePatch(bank, 3, "Seventeen chars!!"), "at most 16 characters"},
            {renamePatch(bank, 3, "   "), "at least one character"},
            {renamePatch(bank, 3, "Patch 3"), "named \"Patch 3\" already"},
            {renamePatch(bank, 3, "hello there"), "hello"},
            {renamePatch(bank, 3, QStringLiteral("Caf\u00e9")), "U+00E9"},
            {renamePatch(bank, 9, "Name"), "slot 9 holds no patch"},
            {renamePatch(bank, 128, "Name"), "there is no slot 128"},
            {movePatch(bank, 4, 4), "in slot 4 already"},
            {movePatch(bank, -1, 4), "there is no slot -1"},
            {movePatches(bank, 3, 6, 5), "in slots 3 to 6 already"},
            {movePatches(bank, 6, 3, 10), "slot 6 comes after slot 3"},
            {movePatches(bank, 120, 130, 0), "there is no slot 130"},
            {pastePatch(bank, bank.at(9), 4), "holds no patch"},
            {pastePatch(bank, bank.at(4), 4), "holds that patch already"},
            {swapPatches(bank, 5, 5), "itself"},
            {restoreBank(bank, bank, "snapshot 7"), "holds the patches of snapshot 7 already"},
            {restoreBank(bank, QStringList(128, placeholderRecord), "snapshot 7"),
             "snapshot 7 holds no patch"},
        };
        for (const auto& c : cases) {
            QVERIFY2(c.edit.refusal && c.edit.refusal->contains(c.why),
                     qPrintable(c.edit.refusal.value_or("accepted") + " / " + c.why));
            Bank b;
            b.fillFromFile(bank);
            QVERIFY(!b.apply(c.edit));
            QCOMPARE(b.records(), bank);
            QCOMPARE(b.undoText(), QString("Load from Disk"));
        }
    }

    // Load, Get and Take Patch are steps too; undo of a Get keeps what the pedal was seen to
    // hold. A new step after an undo drops what could have been redone.
    void transfersAreStepsAndThePedalStaysAsSeen() {
        Bank bank;
        bank.fillFromFile(bankOf("File"));
        bank.startGet();
        for (const QString& r : bankOf("Pedal"))
            bank.takeGetRecord(r);
        QVERIFY(!bank.unsavedChanges());
        QCOMPARE(bank.undoText(), QString("Get from Pedal"));
        QVERIFY(bank.undo());
        QCOMPARE(bank.records(), bankOf("File"));
        QCOMPARE(bank.slot(3).pedal, std::optional<QString>(record(3, "Pedal 3")));
        QCOMPARE(int(bank.standing(3)), int(Standing::BankChanged)); // a change to send again
        QVERIFY(bank.unsavedChanges());
        QVERIFY(bank.apply(renamePatch(bank.records(), 3, "Mine")));
        QVERIFY(!bank.canRedo());
        QVERIFY(bank.undo());
        QVERIFY(bank.undo());
        QCOMPARE(bank.undoText(), QString()); // the load was the first step
        QVERIFY(!bank.undo());
        QCOMPARE(bank.records(), QStringList(128, placeholderRecord));
    }

    // Moves and swaps say where each patch went, so the set list can follow; a paste says which
    // patches it replaced.
    void editsSayWherePatchesWent() {
        Bank bank;
        bank.fillFromFile(bankOf());
        QSignalSpy moved(&bank, &Bank::patchesMoved);
        QSignalSpy replaced(&bank, &Bank::patchesReplaced);
        QVERIFY(bank.apply(movePatch(bank.records(), 2, 4)));
        QList<int> map = moved.last().at(0).value<QList<int>>();
        QCOMPARE(map.mid(0, 6), (QList<int>{0, 1, 4, 2, 3, 5}));
        bank.undo();
        map = moved.last().at(0).value<QList<int>>();
        QCOMPARE(map.mid(0, 6), (QList<int>{0, 1, 3, 4, 2, 5}));
        QVERIFY(bank.apply(pastePatch(bank.records(), bank.record(1), 7)));
        QCOMPARE(replaced.last().at(0).value<QList<int>>(), QList<int>{7});
        QCOMPARE(replaced.last().at(1).toBool(), true);
        bank.undo();
        QCOMPARE(replaced.last().at(1).toBool(), false);

        // A patch swapped into a slot the list had no row for gets one.
        Bank ten;
        ten.fillFromFile(bankOf().mid(0, 10));
        QVERIFY(ten.apply(swapPatches(ten.records(), 3, 100)));
        QVERIFY(ten.shown().contains(100));
    }
};

QTEST_MAIN(TestBankEdit)
#include "test_bank_edit.moc"
