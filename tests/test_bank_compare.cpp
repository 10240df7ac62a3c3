// Two banks compared slot by slot, field by field; the patches of a bank that sound the same;
// a patch file of either format read as a bank.

#include "core/bank_compare.h"
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "support/bank_fixture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

namespace {
// "slot:fields" for each differing slot, as a table cell reads.
QStringList cells(const QList<SlotDifference>& differing) {
    QStringList out;
    for (const SlotDifference& d : differing)
        out << QStringLiteral("%1:%2").arg(d.slot).arg(differenceText(d));
    return out;
}

// The bank with these changes made, each "slot=record" (record without its line end; "-" for
// the placeholder) or "short N" (only the first N records, as a short file gives them).
QStringList changed(QStringList bank, const QStringList& changes) {
    // Changes apply in the order given, and a "short N" shortens the list itself, so a slot change
    // listed after it can only name a slot below N.
    for (const QString& change : changes) {
        if (change.startsWith("short ")) {
            // The number starts after the six characters of "short ": "short 126" keeps slots 0 to
            // 125.
            bank = bank.mid(0, change.mid(6).toInt());
            continue;
        }
        const int slot = change.section('=', 0, 0).toInt();
        // Everything after the first "=" is the record, so a record may itself hold an "=".
        const QString text = change.section('=', 1);
        // placeholderRecord goes in as it is, while a written record gets the line end that the
        // row leaves out.
        bank[slot] = text == "-" ? placeholderRecord : text + "\n";
    }
    return bank;
}
} // namespace

// QtTest runs the private slots in turn and calls a test once for each row of the _data slot that
// bears its name; eitherFormatRead has none and runs once. The tests share no state, as each
// builds its own banks.
class TestBankCompare : public QObject {
    Q_OBJECT
  private slots:
    void banksCompared_data() {
        QTest::addColumn<QStringList>("a"); // changes to a plain bank
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QStringList>("differing");
        QTest::newRow("equal") << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("one slot renamed")
            << QStringList{} << QStringList{"7=Lead,7,0,fx7,1,2,3"} << QStringList{"7:name"};
        // Counting from 0, the 9 stands in field 5, where the plain record has 2.
        QTest::newRow("a field only") << QStringList{} << QStringList{"64=Patch 64,64,0,fx64,1,9,3"}
                                      << QStringList{"64:value 5"};
        QTest::newRow("several fields, several slots")
            << QStringList{"0=Other,0,1,fx0,1,2,3"} << QStringList{"127=Patch 127,127,0,fy,0,2,4"}
            << QStringList{"0:name, flag", "127:field 3, value 4, value 6"};
        QTest::newRow("no patch on one side, then the other")
            << QStringList{"3=-"} << QStringList{"90=-"}
            << QStringList{"3:no patch in A", "90:no patch in B"};
        QTest::newRow("no patch on both sides")
            << QStringList{"3=-"} << QStringList{"3=-"} << QStringList{};
        QTest::newRow("a short bank: the rest holds no patch")
            << QStringList{} << QStringList{"short 126"}
            << QStringList{"126:no patch in B", "127:no patch in B"};
        // The trailing comma adds an eighth, empty field. The first seven are equal, so the slot
        // differs only by what follows them.
        QTest::newRow("past the seventh field alone")
            << QStringList{} << QStringList{"8=Patch 8,8,0,fx8,1,2,3,"}
            << QStringList{"8:fields after value 6"};
        // With the line end that changed() adds, slot 5 ends in "\r\n" in A and in "\n" in B.
        QTest::newRow("line ends are no content")
            << QStringList{"5=Patch 5,5,0,fx5,1,2,3\r"} << QStringList{} << QStringList{};
    }
    void banksCompared() {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(QStringList, differing);
        const QList<SlotDifference> found =
            compareBanks(changed(bankOf(), a), changed(bankOf(), b));
        QCOMPARE(cells(found), differing);
        // The same slots the other way round, A's and B's parts changed places.
        const QList<SlotDifference> back = compareBanks(changed(bankOf(), b), changed(bankOf(), a));
        // The sizes are compared first because a failed QCOMPARE leaves the function, so
        // back.at(i) can't run past the end below.
        QCOMPARE(back.size(), found.size());
        for (int i = 0; i < found.size(); ++i) {
            QCOMPARE(back.at(i).slot, found.at(i).slot);
            QCOMPARE(back.at(i).a, found.at(i).b);
            QCOMPARE(back.at(i).fields, found.at(i).fields);
        }
    }

    void duplicateSoundsFound_data() {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("groups");
        QTest::newRow("every sound its own") << QStringList{} << "";
        // Slot 40 repeats slot 3 from field 2 on. The name and field 1 (the slot number) differ
        // and must not count.
        QTest::newRow("a copy under another name and slot")
            << QStringList{"40=Lead copy,40,0,fx3,1,2,3"} << "3 40";
        // The changes name slots 10, 99, 5 and 6, yet the groups come by their lowest slot and
        // each lists its slots ascending. Slot 1 is the plain record that 10 and 99 copy.
        QTest::newRow("three alike, and a pair")
            << QStringList{"10=A,10,0,fx1,1,2,3", "99=B,99,0,fx1,1,2,3", "5=C,5,1,q,0,0,0",
                           "6=D,6,1,q,0,0,0"}
            << "1 10 99|5 6";
        QTest::newRow("one field apart is another sound")
            << QStringList{"40=Lead copy,40,0,fx3,1,2,4"} << "";
        // Slots 20 and 21 are equal, and 30 and 31 have nothing after field 1 to tell them apart,
        // so either pair would show up as a group if such records were compared.
        QTest::newRow("placeholders and broken records are no sound")
            << QStringList{"20=-", "21=-", "30=Broken,30", "31=Broken,31"} << "";
    }
    void duplicateSoundsFound() {
        QFETCH(QStringList, changes);
        QFETCH(QString, groups);
        QStringList got;
        for (const QList<int>& group : duplicateSounds(changed(bankOf(), changes))) {
            QStringList members;
            for (const int slot : group)
                members << QString::number(slot);
            got << members.join(' ');
        }
        // With no groups the joined text is empty, which is what the "" rows expect.
        QCOMPARE(got.join('|'), groups);
    }

    // A file of either format, or neither: the bank it gives, or why not.
    void eitherFormatRead() {
        QTemporaryDir dir;
        QStringList bank = bankOf();
        for (int slot = 0; slot < patchCount; ++slot) // values that survive the old scale
            bank[slot] = QStringLiteral("Patch %1,%1,0,fx%1,0,51,255\n").arg(slot);
        QString reason;
        bool converted = false;

        const QString current = dir.filePath("current.txt");
        // The second line gives the number of records, here 100. Each record brings its own line
        // end, so they are joined with nothing between.
        QVERIFY(writeTextFile(current, PatchFileID + "\n100\n" + bank.mid(0, 100).join("")));
        const auto shortFile = readAnyPatchFile(current, &reason, &converted);
        QVERIFY2(shortFile, qPrintable(reason));
        QVERIFY(!converted);
        QCOMPARE(shortFile->mid(0, 100), bank.mid(0, 100));
        // The 28 slots the file doesn't reach, 100 to 127, are filled with placeholders, so the
        // bank is always whole.
        QCOMPARE(shortFile->mid(100), QStringList(28, placeholderRecord));

        const QString whole = dir.filePath("whole.txt");
        QVERIFY(writeTextFile(whole, formatPatchFile(bank)));
        // The old-format file is made from the same bank by conversion, so what is read back from
        // it can be compared with that bank.
        const Conversion toOld = convertNewToOld(*readTextLines(whole, nullptr, patchFileLines));
        QCOMPARE(int(toOld.status), int(Conversion::Status::Ok));
        const QString old = dir.filePath("old.txt");
        QVERIFY(writeTextFile(old, formatConvertedFile(toOld.outputs, false)));
        const auto oldFile = readAnyPatchFile(old, &reason, &converted);
        QVERIFY2(oldFile, qPrintable(reason));
        QVERIFY(converted);
        // Compared field by field, not byte by byte, so a failure names the slot and field that
        // did not survive the way to the old format and back.
        QCOMPARE(cells(compareBanks(*oldFile, bank)), QStringList{});

        const QString neither = dir.filePath("notes.txt");
        QVERIFY(writeTextFile(neither, "shopping list\neggs\n"));
        QVERIFY(!readAnyPatchFile(neither, &reason));
        // The reason begins with the file's path, so the message tells which file was turned down.
        QCOMPARE(reason, neither + ": " + badPatchFileText);
    }
};

// Nothing here needs a window, so the test runs without a display. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestBankCompare)
#include "test_bank_compare.moc"
