/*
 * Pins the numbers and texts of the conversion between the new and old patch formats, from the
 * inside out: single values first, then a record line, a whole list of lines, and the text that is
 * saved. The cases call free functions and share no state, so they can run in any order. A failed
 * value or record comes back as an empty optional, while a failed file comes back as a status with
 * an error text. A changed rounding or truncation rule shows first in the value cases and then
 * again in the records built on them.
 */
#include "core/patch_conversion.h"
#include "core/text_file.h"

#include <QtTest>

using namespace kv;

class TestConversionCore : public QObject {
    Q_OBJECT
  private slots:
    // Without the flag the rows fit a scale of 25.5 steps per unit: 128 / 25.5 = 5.0196 is written
    // as 5.02, and 2.5 * 25.5 = 63.75 is cut to 63. With the flag New > Old doubles and adds one,
    // so 3 gives 7.0. The old format keeps at least one decimal, hence "2.0" and not "2".
    void workedValues_data() {
        QTest::addColumn<bool>("newToOld");
        QTest::addColumn<bool>("flag5"); // value 5 with the flag set
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        const QList<std::tuple<bool, bool, const char*, const char*>> rows = {
            {true, false, "0", "0.0"},
            {true, false, "1", "0.04"},
            {true, false, "7", "0.27"},
            {true, false, "51", "2.0"},
            {true, false, "128", "5.02"},
            {true, false, "250", "9.8"},
            {true, false, "255", "10.0"},
            {true, true, "0", "1.0"},
            {true, true, "3", "7.0"},
            {true, true, "127", "255.0"},
            {true, true, "0.0625", "1.12"},
            {false, false, "0.27", "6"},
            {false, false, "2.5", "63"},
            {false, false, "5.02", "128"},
            {false, false, "10", "255"},
            {false, false, "10.0", "255"},
            {false, true, "7.0", "3"},
            {false, true, "1", "0"},
            {false, true, "0", "0"},
            // Beyond the worked values: blanks around numbers, signs, truncation toward zero.
            {true, false, " 12 ", "0.47"},
            {true, false, "-51", "-2.0"},
            {false, true, "-0.0", "0"},
            {false, false, "-0.01", "0"},
            {false, false, "1e1", "255"},
            {true, true, "1e20", "200000000000000000000.0"},
            {false, false, "1e20", "2550000000000000000000"},
        };
        // The row name carries direction, input and flag, as in "new>old 3 flag", because the same
        // input appears in several rows and the name is what a failure prints.
        for (const auto& [n2o, f5, in, out] : rows)
            QTest::addRow("%s %s%s", n2o ? "new>old" : "old>new", in, f5 ? " flag" : "")
                << n2o << f5 << QString(in) << QString(out);
    }
    void workedValues() {
        QFETCH(bool, newToOld);
        QFETCH(bool, flag5);
        QFETCH(QString, input);
        QFETCH(QString, output);
        const auto got = newToOld ? newToOldValue(input, flag5) : oldToNewValue(input, flag5);
        // QVERIFY leaves the function on failure, so the optional is not dereferenced below when
        // the input was refused.
        QVERIFY(got);
        QCOMPARE(*got, output);
    }

    void valuesThatAreNotNumbers() {
        // Without the flag a new-format value must be a whole number, so "12.5" and "1e2" are
        // refused here although the flagged and old-format readers take fractions and exponents.
        for (const char* bad : {"12.5", "", "x", "1e2", "0x10"})
            QVERIFY2(!newToOldValue(bad, false), bad);
        // Both of these readers accept floating point, so the words for infinity and not-a-number,
        // and 1e999, which overflows a double, need refusing explicitly.
        for (const char* bad : {"", "abc", "inf", "nan", "1e999", "1.2.3", "--1"})
            QVERIFY2(!oldToNewValue(bad, false) && !newToOldValue(bad, true), bad);
    }

    // Of the whole numbers 0 to 255 taken New > Old and back, 125 come back one lower, at
    // exactly these ranges; the rest, and value 5 with the flag set, come back unchanged.
    void roundTripOverTheWholeScale() {
        // Two-decimal rounding followed by truncation causes the loss. 12 becomes 0.47, and 0.47 *
        // 25.5 = 11.985 is cut to 11; 13 becomes 0.51, and 13.005 is cut to 13. Both ends of a
        // range belong to it.
        const QList<QPair<int, int>> lower = {
            {7, 12},    {20, 25},   {32, 38},   {45, 50},   {58, 63},   {71, 76},   {83, 89},
            {96, 101},  {109, 114}, {122, 127}, {134, 140}, {147, 152}, {160, 165}, {173, 178},
            {185, 191}, {198, 203}, {211, 216}, {224, 229}, {236, 242}, {249, 254}};
        int same = 0;
        for (int v = 0; v <= 255; ++v) {
            const int back =
                oldToNewValue(*newToOldValue(QString::number(v), false), false)->toInt();
            const bool expectLower =
                std::any_of(lower.begin(), lower.end(), [v](const QPair<int, int>& r) {
                    return v >= r.first && v <= r.second;
                });
            QCOMPARE(back, expectLower ? v - 1 : v);
            same += back == v;
            // The flagged value needs no table: doubling and adding one is exact for whole
            // numbers, so 255 becomes 511.0 and returns as 255.
            QCOMPARE(oldToNewValue(*newToOldValue(QString::number(v), true), true)->toInt(), v);
        }
        // Checks the table itself: its ranges must cover 125 of the 256 values, which leaves 131,
        // so a range widened together with the code would still be caught.
        QCOMPARE(same, 131);
    }

    void records() {
        // A record has seven fields, and the third is the flag that decides how the sixth is read.
        // Here 3 becomes 7.0 by the flagged rule while its neighbours 128 and 255 use the plain
        // scale. Blanks before a number and at the line's end are tolerated, and CRLF becomes a
        // single newline.
        QCOMPARE(*recordNewToOld("Lead,3,1,fx, 128,3,255  \r\n"),
                 QString("Lead,3,true,fx,5.02,7.0,10.0\n"));
        QCOMPARE(*recordOldToNew("Lead,3,true,fx,5.02,7.0,10.0\n"),
                 QString("Lead,3,1,fx,128,3,255\n"));
        // The flag must match exactly; a leading blank makes it clear.
        for (const char* flag : {" 1", "01", "True"})
            QVERIFY(recordNewToOld(QString("A,0,%1,x,0,51,0\n").arg(flag))
                        ->startsWith("A,0,false,x,0.0,2.0,"));
        // "True" is not the exact word "true", so the flag is clear and 7.0 goes through the plain
        // scale: 178.5, cut to 178, instead of 3.
        QVERIFY(recordOldToNew("A,0,True,x,0,7.0,0\n")->startsWith("A,0,0,x,0,178,0"));
        // Fields after the seventh are dropped, whereas a record with only six is refused below.
        QCOMPARE(*recordNewToOld("A,0,0,x,1,2,3,extra,more\n"),
                 QString("A,0,false,x,0.04,0.08,0.12\n"));
        // The placeholder passes through in both directions without having seven fields, and gains
        // a newline if it had none.
        QCOMPARE(*recordNewToOld("Dummy\n"), QString("Dummy\n"));
        QCOMPARE(*recordOldToNew("Dummy"), QString("Dummy\n"));
        QVERIFY(!recordNewToOld("A,0,0,x,1,2\n"));
        QVERIFY(!recordNewToOld("\n"));
        QVERIFY(!recordNewToOld("A,0,0,x,1.5,2,3\n"));
        // Only the end of the line is stripped; the blank before the comma is part of the name and
        // stays.
        QCOMPARE(kv::withoutTrailingSpace("Name ,1 \t\r\n"), QString("Name ,1"));
    }

    void wholeFiles() {
        const auto ok = convertNewToOld(
            {"KVPatchFile\n", "2\n", "A,0,1,x,0,3,255\n", "B,1,0,x,51,51,51\n", "ignored\n"});
        QCOMPARE(int(ok.status), int(Conversion::Status::Ok));
        QCOMPARE(ok.outputs,
                 (QStringList{"A,0,true,x,0.0,7.0,10.0\n", "B,1,false,x,2.0,2.0,2.0\n"}));
        QCOMPARE(ok.originals.first(), QString("A,0,1,x,0,3,255"));

        // The first line must match to the byte, line end included: a trailing blank or a missing
        // newline is enough for WrongId.
        QCOMPARE(int(convertNewToOld({"KVPatchFile \n", "0\n"}).status),
                 int(Conversion::Status::WrongId));
        QCOMPARE(int(convertNewToOld({"KVPatchFile"}).status), int(Conversion::Status::WrongId));
        QCOMPARE(int(convertNewToOld({}).status), int(Conversion::Status::WrongId));
        // A negative count is accepted and means no records, just as zero would.
        QCOMPARE(convertOldToNew({"-3\n"}).outputs.size(), 0);
        QCOMPARE(int(convertOldToNew({"-3\n"}).status), int(Conversion::Status::Ok));

        const QList<QPair<QStringList, QString>> bad = {
            {{"KVPatchFile\n", "1\n"}, "This file is already in the new format."},
            {{"KVPatchFile \n", "1\n"}, "Line 1 does not hold the number of patches (up to 128)."},
            {{"129\n"}, "Line 1 does not hold the number of patches (up to 128)."},
            {{"2\n", "A,0,true,x,1,1,1\n"},
             "The file ends before line 3: it should hold 2 patch records."},
            {{"3\n", "A,0,true,x,1,1,1\n", "Dummy\n", "A,0,true,x,1,1\n"},
             "Line 4 is not a valid patch record."},
            {{"1\n", "A,0,true,x,1,one,1\n"}, "Line 2 is not a valid patch record."},
        };
        for (const auto& [lines, error] : bad) {
            const auto c = convertOldToNew(lines);
            QCOMPARE(int(c.status), int(Conversion::Status::Invalid));
            QCOMPARE(c.error, error);
            QVERIFY(c.outputs.isEmpty());
        }
        // A file in the other format says so, after the refusal's own words.
        QCOMPARE(refusalText(convertNewToOld({"128\n", "A,0,true,x,1,1,1\n"})),
                 QString("This file does not contain correct 'New Format' patch data\n"
                         "This file is already in the old format."));
        // Neither format is recognised in this text, so the refusal stands without a second
        // sentence.
        QCOMPARE(refusalText(convertNewToOld({"hello\n"})),
                 QString("This file does not contain correct 'New Format' patch data"));
        QCOMPARE(convertNewToOld({"KVPatchFile\n", "ten\n"}).error,
                 QString("Line 2 does not hold the number of patches (up to 128)."));
    }

    void savedFiles() {
        const QStringList table(128, "Dummy\n");
        QVERIFY(formatConvertedFile(table, true).startsWith("KVPatchFile\n128\nDummy\n"));
        QVERIFY(formatConvertedFile(table, false).startsWith("128\nDummy\n"));
        // 128 records and the count line make 129 line ends; the table's entries already carry
        // their own, so none may be added.
        QCOMPARE(formatConvertedFile(table, false).count('\n'), 129);
    }
};

QTEST_MAIN(TestConversionCore)
#include "test_conversion_core.moc"
