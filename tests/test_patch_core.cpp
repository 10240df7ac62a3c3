/*
 * Checks the text rules for patch records and patch files, then the messages and wording of a
 * send, on values in memory with no port opened. A record is one comma-separated line with its
 * line end: the parsing tests take it apart, the fault tests decide whether it may go out, and the
 * later tests build whole banks of such records. The bank tests start from a list filled with the
 * placeholder and overwrite a few slots, so an expected text or slot list follows from those few
 * lines. No state is shared between the tests, so their order does not matter.
 */
#include "core/bank.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"

#include <QtTest>

using namespace kv;
using Status = PatchFileContent::Status;

// QtTest runs a slot once for each row its partner with the _data suffix has added. QFETCH looks
// columns up by name and type, so a column renamed or retyped in one of the two must change in the
// other.
class TestPatchCore : public QObject {
    Q_OBJECT
  private slots:
    void readsNameAndSlot_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("slot"); // -1: none
        QTest::newRow("plain") << "Crunch,5,0,x,1,2,3\n"
                               << "Crunch" << 5;
        // The blanks that pad a name are part of it and must come back, while those round a slot
        // number, as in the next row, are dropped.
        QTest::newRow("padded name") << "Lead            ,65,1,x,1,2,3\n"
                                     << "Lead            " << 65;
        QTest::newRow("blanks round slot") << "A, 12 ,0\n"
                                           << "A" << 12;
        QTest::newRow("signed slot") << "A,+7,0\n"
                                     << "A" << 7;
        // Without a comma the whole line, less its line end, is the name, and there is no slot.
        QTest::newRow("placeholder") << "Dummy\n"
                                     << "Dummy" << -1;
        QTest::newRow("slot not a number") << "A,x1,0\n"
                                           << "A" << -1;
        QTest::newRow("empty line") << "\n"
                                    << "" << -1;
        // The slot may be the last field: the line end behind 127 must not spoil the number.
        QTest::newRow("two fields") << "A,127\n"
                                    << "A" << 127;
    }
    void readsNameAndSlot() {
        QFETCH(QString, record);
        QFETCH(QString, name);
        QFETCH(int, slot);
        QCOMPARE(patchName(record), name);
        // A record without a usable slot gives an empty optional, which becomes -1 here to match
        // the table.
        QCOMPARE(patchSlot(record).value_or(-1), slot);
    }

    void wholeNumbers() {
        QCOMPARE(parseWholeNumber(" 64 \n"), std::optional<int>(64));
        QCOMPARE(parseWholeNumber("-3"), std::optional<int>(-3));
        QCOMPARE(parseWholeNumber("+0"), std::optional<int>(0));
        // The whole text has to be a number: "12a" is not read as 12, nor "0x10" as 16 or 0. The
        // last entry does not fit a 32-bit int and must give nothing rather than a wrapped value.
        // The input doubles as the failure message.
        for (const char* bad : {"", " ", "-", "1.5", "12a", "0x10", "99999999999"})
            QVERIFY2(!parseWholeNumber(bad), bad);
    }

    void parsesPatchFiles_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("records");
        const QString id = "KVPatchFile\n";
        QTest::newRow("two records") << QStringList{id, "2\n", "A,0,0\n", "B,1,0\n"}
                                     << int(Status::Ok) << QStringList{"A,0,0\n", "B,1,0\n"};
        // The count decides how many lines are taken: with 1, the second line after it is ignored
        // and is no error.
        QTest::newRow("count with blanks") << QStringList{id, " 1 \n", "A,5,0\n", "extra\n"}
                                           << int(Status::Ok) << QStringList{"A,5,0\n"};
        // A file may end without a line end; the record still comes back with one, so that it
        // equals the same record read from the middle of a file.
        QTest::newRow("last line without LF")
            << QStringList{id, "1\n", "A,0,0"} << int(Status::Ok) << QStringList{"A,0,0\n"};
        QTest::newRow("count 0") << QStringList{id, "0\n"} << int(Status::Ok) << QStringList{};
        // A count below zero reads as an empty file, not as a bad count.
        QTest::newRow("negative count")
            << QStringList{id, "-4\n"} << int(Status::Ok) << QStringList{};
        QTest::newRow("empty file") << QStringList{} << int(Status::WrongId) << QStringList{};
        QTest::newRow("old format")
            << QStringList{"128\n", "A,0\n"} << int(Status::WrongId) << QStringList{};
        QTest::newRow("trailing blank")
            << QStringList{"KVPatchFile \n", "0\n"} << int(Status::WrongId) << QStringList{};
        // The id line is compared with its line end, so the bare word fails, unlike a last record
        // without one.
        QTest::newRow("no line end after id")
            << QStringList{"KVPatchFile"} << int(Status::WrongId) << QStringList{};
        QTest::newRow("count missing") << QStringList{id} << int(Status::BadCount) << QStringList{};
        QTest::newRow("count not a number")
            << QStringList{id, "ten\n"} << int(Status::BadCount) << QStringList{};
        // The limit is checked before the records are counted: none follow here, yet the status is
        // TooManyRecords and not MissingRecords.
        QTest::newRow("count above 128")
            << QStringList{id, "129\n"} << int(Status::TooManyRecords) << QStringList{};
        // A short file yields no records at all: the two that are there are not handed on as a
        // partial bank.
        QTest::newRow("records missing") << QStringList{id, "3\n", "A,0\n", "B,1\n"}
                                         << int(Status::MissingRecords) << QStringList{};
    }
    void parsesPatchFiles() {
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        QFETCH(QStringList, records);
        const PatchFileContent file = parsePatchFile(lines);
        QCOMPARE(int(file.status), status);
        QCOMPARE(file.records, records);
    }

    void formatsTheWholeBank() {
        QStringList bank(patchCount, placeholderRecord);
        bank[0] = "A,0,0,x,1,2,3\n";
        const QString text = formatPatchFile(bank);
        QVERIFY(text.startsWith("KVPatchFile\n128\nA,0,0,x,1,2,3\nDummy\nDummy\n"));
        // The id line, the count line and 128 records make 130 line ends.
        QCOMPARE(text.count('\n'), 130);
        // Splitting at the 130 line ends gives 131 parts, the last one empty; mid drops that one,
        // and replacing the end of each string puts back the line end that the split removed. The
        // records must then equal the bank, placeholders included.
        QCOMPARE(parsePatchFile(
                     text.split('\n').mid(0, 130).replaceInStrings(QRegularExpression("$"), "\n"))
                     .records,
                 bank);
    }

    // What the pedal can take, as one rule: the reason named where it cannot.
    void recordsThePedalCanTake_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("fault"); // "" where it can take it
        QTest::newRow("a patch") << "Crunch,5,0,x,1,2,3\n"
                                 << "";
        QTest::newRow("slot with blanks and sign") << "A, +12 ,0,x,1,2,3\n"
                                                   << "";
        // The limit leaves the line end out: 6 characters before the x's, 116 of them and 6 after
        // make 128. One more x gives the 129 of the next row.
        QTest::newRow("128 characters") << "A,1,0," + QString(116, 'x') + ",1,2,3\n"
                                        << "";
        QTest::newRow("129 characters") << "A,1,0," + QString(117, 'x') + ",1,2,3\n"
                                        << "129 characters long";
        QTest::newRow("two million characters") << "A,1,0," + QString(2000000, 'x') + ",1,2,3\n"
                                                << "2000012 characters long";
        QTest::newRow("slot 200") << "A,200,0,x,1,2,3\n"
                                  << "not a slot from 0 to 127";
        QTest::newRow("slot -1") << "A,-1,0,x,1,2,3\n"
                                 << "not a slot from 0 to 127";
        QTest::newRow("accent") << "Caf\u00e9,1,0,x,1,2,3\n"
                                << "U+00E9";
        // The length is given because a NUL would otherwise end the text after "A"; 16 counts the
        // NUL and the line end.
        QTest::newRow("NUL") << QString::fromLatin1("A\0B,1,0,x,1,2,3\n", 16) << "U+0000";
        QTest::newRow("TAB") << "A\tB,1,0,x,1,2,3\n"
                             << "U+0009";
        QTest::newRow("six fields") << "A,1,0,x,1,2\n"
                                    << "6 fields";
        QTest::newRow("eight fields") << "A,1,0,x,1,2,3,4\n"
                                      << "8 fields";
        // Taken alone, the placeholder is no patch and has a fault. unsendableSlots lets it pass
        // all the same, as refusalNamesTheSlots shows.
        QTest::newRow("placeholder") << "Dummy\n"
                                     << "no patch";
        QTest::newRow("dump request") << "RX-Lead,1,0,x,1,2,3\n"
                                      << "begins with \"RX-\", which the pedal takes as a request";
        QTest::newRow("contact word") << "hello there,1,0,x,1,2,3\n"
                                      << "begins with \"hello\"";
        for (const char* word : {"HX", "!!", "!L", "!F", "HEXEND"})
            QTest::newRow(word) << QString(word) + "0 Solo,1,0,x,1,2,3\n"
                                << QStringLiteral("begins with \"%1\"").arg(word);
        QTest::newRow("word later in the name") << "Lead RX-,1,0,x,1,2,3\n"
                                                << "";
        // The pedal reads "R"s at a line start as answers to its contact line, and the rest as
        // the line.
        QTest::newRow("dump request behind an R") << "RRX-,1,0,x,1,2,3\n"
                                                  << "begins with \"RX-\"";
        // All three Rs are skipped before "HX" is looked for. In the row above, skipping must stop
        // in time: dropping both Rs of "RRX-" would leave "X-" and miss the request.
        QTest::newRow("upload behind Rs") << "RRRHX1,1,0,x,1,2,3\n"
                                          << "begins with \"HX\"";
        // The contact word counts only at the very start of the record, so an R before it makes
        // the name acceptable.
        QTest::newRow("contact word behind an R") << "Rhello,1,0,x,1,2,3\n"
                                                  << "";
        QTest::newRow("no line end") << "A,1,0,x,1,2,3"
                                     << "no line end";
    }
    void recordsThePedalCanTake() {
        QFETCH(QString, record);
        QFETCH(QString, fault);
        const auto found = recordFault(record);
        QCOMPARE(sendableRecord(record), fault.isEmpty());
        // The table holds only a telling part of the reason, hence contains. The printed reason is
        // cut to 200 characters to keep a failure readable.
        if (!fault.isEmpty())
            QVERIFY2(found->contains(fault), qPrintable(found->left(200)));
    }

    void refusalNamesTheSlots() {
        QStringList bank(patchCount, placeholderRecord);
        bank[9] = "RX-Lead,9,0,x,1,2,3\n";
        bank[10] = "Fine,10,0,x,1,2,3\n";
        bank[40] = "Caf\u00e9,40,0,x,1,2,3\n";
        // The placeholders pass: a whole-bank send sends them as they are.
        const auto bad = unsendableSlots(bank, allSlots());
        QCOMPARE(bad.size(), 2);
        const QString text = unsendableText(bad);
        QVERIFY2(text.startsWith("Slots 9 and 40 hold records the pedal cannot take:\nslot 9: its "
                                 "name begins with \"RX-\""),
                 qPrintable(text));
        QVERIFY2(text.endsWith("Nothing was sent."), qPrintable(text));
        // Slot 127 is still a placeholder here and slot 10 is fine, so the list is empty, and an
        // empty list must give an empty text.
        QVERIFY(unsendableText(unsendableSlots(bank, {10, 127})).isEmpty());
        QVERIFY(unsendableText(unsendableSlots(bank, {9}))
                    .startsWith("Slot 9 holds a record the pedal cannot take: its name"));

        // A send of some slots ends with slot 127 as the closing record: named as such, once.
        bank[127] = "Last,127,0,x,1,2\n";
        QCOMPARE(unsendableText(unsendableInSend(bank, {10})),
                 QString("Slot 127 holds a record the pedal cannot take: it has 6 fields where a "
                         "patch has 7 (it goes out last, as the closing record).\nNothing was "
                         "sent."));
        // Slot 127 chosen by the user goes out as a patch and closes the send as well: one entry,
        // not marked as closing.
        QCOMPARE(unsendableInSend(bank, {10, 127}).size(), 1);
        QVERIFY(!unsendableInSend(bank, {10, 127}).first().closing);
        // A slot listed twice is reported once.
        QCOMPARE(unsendableSlots(bank, {9, 9, 40}).size(), 2);
    }

    void changesLeaveThePlaceholdersOut() {
        QStringList bank(patchCount, placeholderRecord);
        bank[3] = "Mine,3,0,x,1,2,3\n";
        Bank known;
        known.fillFromFile(bank);
        DumpReceiver pedal;
        for (int slot = 0; slot < patchCount; ++slot)
            pedal.take(QStringLiteral("Held,%1,0,x,1,2,3\n").arg(slot));
        known.takeRead(pedal);
        // All 128 slots differ from what the pedal holds, but 127 of them are placeholders in the
        // bank. Counting those as changes would send "Dummy" over the pedal's patches.
        QCOMPARE(known.changes(), QList<int>{3});
        QCOMPARE(changesSentText({3}),
                 QString("Sent 1 changed patch (slot 3) and the closing record."));
        QCOMPARE(changesSentText({5, 9, 127}),
                 QString("Sent 3 changed patches (slots 5, 9 and 127)."));
    }

    // What a send says as it goes and where it broke off: patches counted from 1 with their slot
    // (from 0, as the list shows it); the closing record named apart.
    void sendProgressAndFailureWording() {
        const QList<int> changed{17, 40};
        QCOMPARE(patchProgressText(changed, 0), QString("Sending patch 1 of 2 (slot 17)"));
        // The index counts from 0, so one equal to the number of slots, here 2, stands for the
        // closing record after the last patch.
        QCOMPARE(patchProgressText(changed, 2), QString("Sending the closing record"));
        // Index 65 is the 66th patch; in a whole-bank send index and slot are the same number,
        // unlike in the send of slots 17 and 40 above.
        QCOMPARE(patchSendFailureText(allSlots(), 65),
                 QString("Sending failed at patch 66 of 128 (slot 65). The pedal's patches may be "
                         "incomplete."));
        QCOMPARE(patchSendFailureText({5}, 1),
                 QString("Sending failed at the closing record, after the only patch. The "
                         "pedal's patches may be incomplete."));
        QCOMPARE(differText({120, 121}),
                 QString("2 patches differ from the pedal: slots 120 to 121."));
        QCOMPARE(differText({5}), QString("1 patch differs from the pedal: slot 5."));
    }

    void sendSequenceIsTheBankAsStored() {
        QStringList bank(patchCount, placeholderRecord);
        bank[1] = "B,1,0,x,1,2,3\n";
        const auto messages = patchSendMessages(bank, 0, maxPatch);
        QCOMPARE(messages.size(), 128);
        // A whole-bank send carries the placeholders too, so that message n belongs to slot n.
        QCOMPARE(messages[0].bytes, QByteArray("Dummy\n"));
        QCOMPARE(messages[1].bytes, QByteArray("B,1,0,x,1,2,3\n"));
        QCOMPARE(messages[1].traceBefore, QStringList{"Sending: B,1,0,x,1,2,3\n"});
        // The pause is the same after each record here, whereas slotsSendMessages waits 200 ms
        // before a closing record it adds.
        for (const auto& m : messages)
            QCOMPARE(m.pauseAfterMs, 100); // the last one too
        // Both ends of the range are included.
        QCOMPARE(patchSendMessages(bank, 126, 127).size(), 2);
    }
};

// The class is defined in a source file, so its generated meta-object code has to be included
// below it, under this file's own name; renaming the file means changing that include.
QTEST_MAIN(TestPatchCore)
#include "test_patch_core.moc"
