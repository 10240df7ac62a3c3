/*
 * Checks the set list core with no window or pedal: the editable list and its remembered insert
 * position, names of 16 characters, the set list file and the messages that carry a set list to
 * the pedal. Refusals count as much as good results, since a refused file must give no entries and
 * a refused send no messages. Several checks feed one function's result to the next: a repaired
 * name goes through the file writer and parser, and a parser's refusal goes on to the function
 * that words it.
 */
#include "core/patch_record.h"
#include "core/set_list.h"
#include "core/text_file.h"

#include <QtTest>

using namespace kv;

namespace {
QList<SetListEntry> entries(std::initializer_list<int> slotNumbers) {
    QList<SetListEntry> list;
    for (int s : slotNumbers)
        list.append({s, QStringLiteral("P%1").arg(s)});
    return list;
}
QList<int> slotsOf(const SetList& s) {
    QList<int> out;
    for (const auto& e : s.entries())
        out << e.slot;
    return out;
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the test it is named after, which then runs once per row.
class TestSetListCore : public QObject {
    Q_OBJECT
  private slots:
    void addInsertRemove() {
        SetList s;
        QCOMPARE(s.add(7, "P7"), std::optional<int>(0));
        s.add(8, "P8");
        s.add(9, "P9");
        // With 1 remembered, the next add goes in front of the entry now at index 1, turning 7, 8,
        // 9 into 7, 3, 8, 9.
        s.remember(1);
        QCOMPARE(s.add(3, "P3"), std::optional<int>(1)); // above the remembered position
        QCOMPARE(slotsOf(s), (QList<int>{7, 3, 8, 9}));
        // An insert uses the remembered position up, so it serves one add only.
        QVERIFY(!s.setListSelection());
        s.add(4, "P4"); // forgotten: appends
        s.remember(0);
        s.add(1, "P1");
        QCOMPARE(slotsOf(s), (QList<int>{1, 7, 3, 8, 9, 4}));
        s.remember(3);
        // Index 3 holds slot 8 by now. Removing the remembered entry forgets the position too, so
        // a later add appends.
        QVERIFY(s.removeAt(3));
        QCOMPARE(slotsOf(s), (QList<int>{1, 7, 3, 9, 4}));
        QVERIFY(!s.setListSelection());
        QVERIFY(!s.removeAt(5));
        s.rename(1, fitName("Lead"));
        QCOMPARE(s.entries()[1], (SetListEntry{7, "Lead            "}));
        // With no position remembered the insert index is the entry count, which means append.
        QCOMPARE(s.insertIndex(), 5);
    }

    void fullAtCapacity() {
        SetList s;
        // The list holds 128 entries. QVERIFY asks only whether the optional has a value, so the
        // first add passes although its index is 0.
        for (int i = 0; i < 128; ++i)
            QVERIFY(s.add(i % 128, "x"));
        QVERIFY(s.isFull());
        QVERIFY(!s.add(0, "x"));
        QCOMPARE(s.insertIndex(), 128);
    }

    // A replaced list keeps the remembered index as long as it is below the new size, whatever
    // entries now stand there. Index 3 fits four entries but not three.
    void loadForgetsPositionPastTheEnd() {
        SetList s;
        s.replace(entries({1, 2, 3, 4}));
        s.remember(3);
        s.replace(entries({5, 6, 7, 8}));
        QCOMPARE(s.setListSelection(), std::optional<int>(3)); // still inside: kept
        s.replace(entries({5, 6, 7}));
        QVERIFY(!s.setListSelection());
    }

    void fitsNames_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("short") << "abc"
                               << "abc             ";
        QTest::newRow("exact") << "0123456789abcdef"
                               << "0123456789abcdef";
        QTest::newRow("long") << "0123456789abcdefghij"
                              << "0123456789abcdef";
        QTest::newRow("empty") << "" << QString(16, ' ');
    }
    void fitsNames() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(fitName(typed), stored);
        QCOMPARE(fitName(typed).size(), 16);
    }

    void nameCharacters() {
        QVERIFY(isNameCharacter('a') && isNameCharacter(' ') && isNameCharacter('~'));
        // A comma separates the fields of a record and a line feed ends it, so either inside a
        // name would break the record apart.
        QVERIFY(!isNameCharacter(',') && !isNameCharacter('\n') && !isNameCharacter(QChar(0xE9)));
    }

    void patchNamesMadeSendable_data() {
        QTest::addColumn<QString>("patchName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("replaced");
        QTest::newRow("plain") << "Clean Lead"
                               << "Clean Lead"
                               << "";
        // A tab turns into a space, while the characters in the rows below turn into underscores.
        QTest::newRow("TAB from the pedal") << "Solo\tLead"
                                            << "Solo Lead"
                                            << "U+0009";
        QTest::newRow("accented, twice") << QString("Caf\u00e9 \u00e9") << "Caf_ _"
                                         << "\"\u00e9\" (U+00E9)";
        QTest::newRow("comma and control") << QString("a,b\x01") << "a_b_"
                                           << "\",\" (U+002C), U+0001";
    }
    void patchNamesMadeSendable() {
        QFETCH(QString, patchName);
        QFETCH(QString, name);
        QFETCH(QString, replaced);
        const SendableName made = sendableName(patchName);
        QCOMPARE(made.name, name);
        QCOMPARE(describeCharacters(made.replaced), replaced);
        // Whatever it was, the entry saves, loads back and goes out as ASCII.
        const QList<SetListEntry> entries{{3, made.name}};
        // The name passes the writer, the encoder, the line splitter and the parser; a character
        // changed or refused on the way would make the lists differ.
        QCOMPARE(parseSetListFile(splitTextLines(formatSetListFile(entries).toLocal8Bit())).entries,
                 entries);
    }

    void slotRanges() {
        QCOMPARE(slotRangesText({50}), QString("50"));
        QCOMPARE(slotRangesText({50, 51, 52}), QString("50 to 52"));
        QCOMPARE(slotRangesText({3, 7, 8, 10, 11, 12}), QString("3, 7 to 8 and 10 to 12"));
    }

    void setListFileRoundTrip() {
        const QList<SetListEntry> list{{10, "Lead            "}, {0, "Clean"}, {127, "  spaced  "}};
        const QString text = formatSetListFile(list);
        QCOMPARE(text, QString("KVSetList\n3\n10\nLead            \n0\nClean\n127\n  spaced  \n"));
        // The text ends in a line feed, so split leaves an empty last piece that has to go. The
        // parser takes lines with their line feed still on, so it is put back.
        QStringList lines = text.split('\n');
        lines.removeLast();
        for (QString& l : lines)
            l += '\n';
        const auto file = parseSetListFile(lines);
        QCOMPARE(int(file.status), int(SetListFileContent::Status::Ok));
        QCOMPARE(file.entries, list);
    }

    void setListFiles_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("status");
        // A refused file is expected to give 0 entries, however many good ones came before the bad
        // one.
        QTest::addColumn<int>("count");
        using S = SetListFileContent::Status;
        const QString id = "KVSetList\n";
        QTest::newRow("empty list") << QStringList{id, "0\n"} << int(S::Ok) << 0;
        QTest::newRow("last name without LF")
            << QStringList{id, "1\n", "5\n", "Name"} << int(S::Ok) << 1;
        QTest::newRow("empty file") << QStringList{} << int(S::WrongId) << 0;
        QTest::newRow("patch file") << QStringList{"KVPatchFile\n", "0\n"} << int(S::WrongId) << 0;
        QTest::newRow("trailing blank")
            << QStringList{"KVSetList \n", "0\n"} << int(S::WrongId) << 0;
        QTest::newRow("count not a number") << QStringList{id, "x\n"} << int(S::Malformed) << 0;
        QTest::newRow("count above 128") << QStringList{id, "129\n"} << int(S::Malformed) << 0;
        QTest::newRow("slot not a number")
            << QStringList{id, "1\n", "five\n", "N\n"} << int(S::Malformed) << 0;
        QTest::newRow("slot above 127")
            << QStringList{id, "1\n", "128\n", "N\n"} << int(S::Malformed) << 0;
        QTest::newRow("negative slot")
            << QStringList{id, "1\n", "-1\n", "N\n"} << int(S::Malformed) << 0;
        // The count promises two entries but the second has no name. The complete first entry is
        // dropped with it.
        QTest::newRow("ends after a slot")
            << QStringList{id, "2\n", "1\n", "A\n", "2\n"} << int(S::Malformed) << 0;
        // Names the pedal could not take, each named in the refusal by its entry.
        QTest::newRow("comma in a name")
            << QStringList{id, "1\n", "1\n", "A,B\n"} << int(S::UnsendableName) << 0;
        // Each name starts with a word the pedal would take as a message. The bad entry comes
        // after a good one, and still the whole list is refused.
        for (const char* name : {"RX-Lead", "HX0 Solo", "!Loud", "hello there", "HEXEND", "!Fuzz"})
            QTest::newRow(name) << QStringList{id,       "2\n", "1\n",
                                               "Fine\n", "4\n", QString(name) + "\n"}
                                << int(S::UnsendableName) << 0;
        // Only at the start, and only as the pedal spells them.
        QTest::newRow("word inside a name")
            << QStringList{id, "1\n", "1\n", "Lead RX-\n"} << int(S::Ok) << 1;
        // "hello there" is refused above but "Hello" is accepted, so the match depends on case.
        QTest::newRow("other case") << QStringList{id, "1\n", "1\n", "Hello\n"} << int(S::Ok) << 1;
    }
    void setListFiles() {
        QFETCH(QStringList, lines);
        QFETCH(int, status);
        QFETCH(int, count);
        const auto file = parseSetListFile(lines);
        QCOMPARE(int(file.status), status);
        QCOMPARE(file.entries.size(), count);
        if (status == int(SetListFileContent::Status::UnsendableName)) {
            const QString text = setListFileRefusalText(file);
            QVERIFY2(text.startsWith(badSetListFileText + ":\nentry "), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("\"%1\"").arg(file.badName)), qPrintable(text));
        }
    }

    void sendableNames_data() {
        QTest::addColumn<QString>("patchName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("replaced");
        QTest::newRow("plain") << "Lead"
                               << "Lead"
                               << ""
                               << "";
        QTest::newRow("dump request") << "RX-Lead"
                                      << "_X-Lead"
                                      << "RX-"
                                      << "";
        QTest::newRow("contact word") << "hello there"
                                      << "_ello there"
                                      << "hello"
                                      << "";
        // Both repairs meet in one name: the comma becomes an underscore and is listed in
        // replaced, and the leading HX loses its H and is listed in word.
        QTest::newRow("comma then word") << "HX,1"
                                         << "_X_1"
                                         << "HX"
                                         << ",";
        QTest::newRow("tab") << "A\tB"
                             << "A B"
                             << ""
                             << "\t";
    }
    void sendableNames() {
        QFETCH(QString, patchName);
        QFETCH(QString, name);
        QFETCH(QString, word);
        QFETCH(QString, replaced);
        const SendableName made = sendableName(patchName);
        QCOMPARE(made.name, name);
        QCOMPARE(made.word, word);
        QCOMPARE(made.replaced, replaced);
        QVERIFY(!kv::nameFault(made.name));
    }

    void transferRecords() {
        // Slots that are not filled in below keep the placeholder, which the refusal for slot 50
        // relies on.
        QStringList bank(patchCount, placeholderRecord);
        bank[10] = "Crunch,10,1,fx,12,3,200\n";
        bank[11] = "Clean,11,0,fx,1,2,3\n";
        bank[127] = "Last,127,0,fx,9,9,9\n";

        // One entry renamed by the editor: slot 65, its other fields untouched, then the closing
        // record.
        auto one = setListSendMessages(bank, {{10, "Lead            "}});
        QCOMPARE(int(one.refusal), int(SetListSend::Refusal::None));
        QCOMPARE(one.messages.size(), 2);
        // Only the first two fields change: Crunch,10 becomes the new name and 65. The rest comes
        // from the bank record of slot 10.
        QCOMPARE(one.messages[0].bytes, QByteArray("Lead            ,65,1,fx,12,3,200\n"));
        QCOMPARE(one.messages[0].traceBefore, QStringList{"Original:\t Crunch,10,1,fx,12,3,200\n"});
        QCOMPARE(one.messages[0].traceAfter,
                 QString("Sending as:\t Lead            ,65,1,fx,12,3,200\n"));
        QCOMPARE(one.messages[0].pauseAfterMs, 200); // its 100 ms and the further 100 ms
        QCOMPARE(one.messages[1].bytes, QByteArray("Last,127,0,fx,9,9,9\n"));
        QVERIFY(one.messages[1].traceBefore.isEmpty() && one.messages[1].traceAfter.isNull());

        // 63 entries: the last goes to slot 127, then the closing record.
        QList<SetListEntry> many;
        // Even entries take slot 10 and odd ones slot 11. Targets count up from 65, so entry 1
        // goes to 66 with the fields of slot 11, and entry 62 goes to 65 + 62 = 127 with those of
        // slot 10.
        for (int i = 0; i < 63; ++i)
            many.append({i % 2 ? 11 : 10, "N"});
        auto full = setListSendMessages(bank, many);
        QCOMPARE(full.messages.size(), 64);
        QCOMPARE(full.messages[1].bytes, QByteArray("N,66,0,fx,1,2,3\n"));
        QCOMPARE(full.messages[1].pauseAfterMs, 100);
        QCOMPARE(full.messages[62].bytes, QByteArray("N,127,1,fx,12,3,200\n"));

        // A 64th entry would need slot 65 + 63 = 128, which does not exist.
        many.append({10, "N"});
        auto tooMany = setListSendMessages(bank, many);
        QCOMPARE(int(tooMany.refusal), int(SetListSend::Refusal::TooManyEntries));
        QVERIFY(tooMany.messages.isEmpty());

        auto dummy = setListSendMessages(bank, {{10, "A"}, {50, "Never loaded"}});
        // Slot 50 still holds the placeholder, so the entry is refused. The index reported is
        // zero-based, and the good entry before it is not sent either.
        QCOMPARE(int(dummy.refusal), int(SetListSend::Refusal::NoSlotField));
        QCOMPARE(dummy.entry, 1);
        QVERIFY(dummy.messages.isEmpty());

        // What the pedal could not take is refused before a message is made: an entry's name, a
        // record it takes its other fields from, the closing record.
        struct Case {
            const char* what;
            QStringList bank;
            QList<SetListEntry> entries;
            // Zero-based index of the entry at fault, or -1 when the fault lies in a record no
            // entry chose.
            int entry;
            const char* said;
        };
        QStringList accented = bank;
        // The accent sits in the fourth field. An entry replaces only name and slot, so it would
        // carry this character to the pedal.
        accented[11] = "Clean,11,0,Caf\u00e9,1,2,3\n";
        QStringList badClosing = bank;
        badClosing[127] = "Last,127,0,fx,9,9\n";
        const QList<Case> cases = {
            {"name", bank, {{10, "A"}, {11, "RX-Lead"}}, 1, "Entry 2 of the Set List, \"RX-Lead\""},
            {"record", accented, {{11, "A"}}, 0, "U+00E9"},
            {"closing record", badClosing, {{10, "A"}}, -1, "Slot 127 holds a record"},
        };
        for (const Case& c : cases) {
            const auto refused = setListSendMessages(c.bank, c.entries);
            QCOMPARE(int(refused.refusal), int(SetListSend::Refusal::Unsendable));
            QCOMPARE(refused.entry, c.entry);
            QVERIFY(refused.messages.isEmpty());
            const QString text = setListRefusalText(refused, c.entries);
            // Leaving out the first letter matches both "Nothing" and "nothing". The text counts
            // entries from 1, so index 1 reads as Entry 2.
            QVERIFY2(text.contains(c.said) && text.contains("othing was sent"),
                     qPrintable(QStringLiteral("%1: %2").arg(c.what, text)));
        }
    }
};

QTEST_MAIN(TestSetListCore)
#include "test_set_list_core.moc"
