/*
 * Checks how a program image and its label file become the messages of an upload, and which files
 * are turned down beforehand. The small record builders are tested first, then the preparation
 * that reads files from disk, then the complete message list with its order, pauses, trace lines
 * and progress. No device or timing is involved: messages are compared as data, with pauses as
 * plain numbers. The expected texts are exact to the byte.
 */
#include "core/dsp_upload.h"
#include "support/hex_writer.h"

#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace kv;
using kv::HexImage;

namespace {
// Gives each address a value that shows its place: by default the first byte is 1, the next 2. The
// cast to eight bits wraps, so a 512-byte image passes through 255 to 0 and on.
HexImage imageOf(std::uint32_t from, int count, int firstValue = 1) {
    HexImage image;
    for (int i = 0; i < count; ++i)
        image.put(from + std::uint32_t(i), std::uint8_t(firstValue + i));
    return image;
}
QStringList labelFile(int lines) {
    QStringList l;
    for (int i = 0; i < lines; ++i)
        l << (i < 16 ? QStringLiteral("Name %1\n").arg(i) : QStringLiteral("%1\n").arg(i % 2));
    return l;
}
// Byte values repeat after 256; for the size check only the count matters.
QByteArray hexFile(int count) {
    QByteArray data;
    for (int i = 0; i < count; ++i)
        data.append(char(i));
    return intelHexOf(data, 0, "\r\n");
}
QByteArray labelText(int lines) {
    QByteArray t;
    for (const QString& line : labelFile(lines))
        t += line.toUtf8();
    return t;
}
void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

// Lets the enum travel through Qt's metatype system, which addColumn and QFETCH rely on. The macro
// belongs at global scope, outside any namespace.
Q_DECLARE_METATYPE(UploadPlan::Refusal)

class TestDspCore : public QObject {
    Q_OBJECT
  private slots:
    void recordsAsTheyGoOnTheWire() {
        // The digit sent is one less than the number of the memory: 1 gives HX0 and 2 gives HX1.
        QCOMPARE(preface(1), QString("HX0"));
        QCOMPARE(preface(2), QString("HX1"));
        // After the marker come the address, the number of values and the values, all in decimal,
        // so the length of a record varies with its content.
        const QString block = dataRecord(imageOf(32, 16), 32);
        QCOMPARE(block, QString("!!,32,16,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16\n"));
        // 9 characters up to the first value, 23 digits, 15 commas and the newline make 48.
        QCOMPARE(block.size(), 48);
        HexImage full;
        for (std::uint32_t a = 10000; a < 10016; ++a)
            full.put(a, 255);
        // A five-digit address and three-digit values: 12 characters of heading, 48 digits, 15
        // commas and the newline make 76.
        QCOMPARE(dataRecord(full, 10000).size(), 76);
    }

    // A name always fills exactly 16 characters: its line end is removed, then it is padded with
    // blanks or cut. Leading blanks and punctuation count as characters of the name, so "abc" gets
    // 13 blanks and a 20-character line loses its last four.
    void labelNames_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("record");
        QTest::newRow("short") << "abc\n"
                               << "!L0:abc             \n";
        QTest::newRow("empty") << "\n"
                               << "!L0:                \n";
        QTest::newRow("long") << "0123456789abcdefXYZW\n"
                              << "!L0:0123456789abcdef\n";
        QTest::newRow("spaces and punctuation kept") << " a,b:c  \n"
                                                     << "!L0: a,b:c          \n";
        QTest::newRow("last line, no line end") << "end"
                                                << "!L0:end             \n";
    }
    void labelNames() {
        QFETCH(QString, line);
        QFETCH(QString, record);
        QCOMPARE(labelRecord(0, line), record);
    }

    void flagRecords() {
        // The line goes in as it was read and a newline is added after it, so a line with its own
        // line end yields two and the file's last line may yield one.
        QCOMPARE(flagRecord(8, "1\n"), QString("!F8:1\n\n"));
        QCOMPARE(flagRecord(15, "0"), QString("!F15:0\n"));
    }

    // The rule is a plain, case-sensitive replacement of ".hex" by ".lbl" throughout the path.
    // That is why a directory name changes too, and why an upper-case name comes back as it was.
    void labelFileNames_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("labels");
        QTest::newRow("plain") << "dsp/MEM2.hex"
                               << "dsp/MEM2.lbl";
        QTest::newRow("directory too") << "old.hex.d/MEM2.hex"
                                       << "old.lbl.d/MEM2.lbl";
        QTest::newRow("upper case stays") << "MEM2.HEX"
                                          << "MEM2.HEX";
        QTest::newRow("windows path") << "C:\\Pedal\\MEM2.hex"
                                      << "C:\\Pedal\\MEM2.lbl";
    }
    void labelFileNames() {
        QFETCH(QString, image);
        QFETCH(QString, labels);
        QCOMPARE(labelFilenameFor(image), labels);
    }

    void progressOf512Bytes() {
        const auto messages = dspUploadMessages(1, imageOf(0, 512), {});
        QList<double> values;
        // The preface and the end marker carry no progress; only data records do, one value each,
        // so 512 bytes give 512 / 16 = 32 values.
        for (const auto& m : messages)
            if (m.progress)
                values << *m.progress;
        QCOMPARE(values.size(), 32);
        QCOMPARE(values.first(), 0.0);
        // Progress is the record's start address as a share of the size: 16 / 512 is 3.125
        // percent. The last record starts at 496, so the values end at 96.875 and not at 100.
        QCOMPARE(values[1], 3.125);
        QCOMPARE(values.last(), 96.875);
    }

    // Images and label files that cannot be sent as they are: refused before the upload starts,
    // with a reason that says why.
    void refusedUploads_data() {
        QTest::addColumn<QByteArray>("image");  // empty: a FIFO in its place
        QTest::addColumn<QByteArray>("labels"); // MEM2's label file; empty: none
        QTest::addColumn<UploadPlan::Refusal>("refusal");
        QTest::addColumn<QString>("reason");
        QByteArray accented = labelText(24);
        accented.replace("Name 3", "Caf\xc3\xa9 3");
        QByteArray longFlag = labelText(24);
        longFlag.replace("\n1\n", "\n11111111111111111111\n");
        using R = UploadPlan::Refusal;
        // The accepted case is in the same table to show that the files the other rows spoil are
        // acceptable when left alone.
        QTest::newRow("good") << hexFile(16) << labelText(24) << R::None << QString();
        QTest::newRow("image over 64 KiB")
            << hexFile(70000) << labelText(24) << R::TooLarge << "holds a program of 70000 bytes";
#ifdef Q_OS_UNIX
        // Opening a FIFO for reading normally blocks until something writes to it, so the kind of
        // file must be checked before it is opened; otherwise this row would hang.
        QTest::newRow("image is a FIFO")
            << QByteArray() << labelText(24) << R::Unreadable << "It is not a regular file";
#endif
        QTest::newRow("not Intel HEX") << QByteArray("hello\n") << labelText(24) << R::NotHex
                                       << "is not a valid Intel HEX file";
        // This is Intel HEX's end-of-file record by itself: valid as a format, but without data,
        // so it must be told apart from text that is not HEX.
        QTest::newRow("image with no data")
            << QByteArray(":00000001FF\r\n") << labelText(24) << R::Empty << "holds no program";
        QTest::newRow("labels missing")
            << hexFile(16) << QByteArray() << R::LabelsMissing << "The labels file is missing.";
        QTest::newRow("labels short") << hexFile(16) << labelText(23) << R::LabelsUnusable
                                      << "is incomplete: it holds 23 lines";
        QTest::newRow("label not ASCII")
            << hexFile(16) << accented << R::LabelsUnusable
            << QString::fromUtf8(
                   "line 4 holds the character \"é\" (U+00E9) (the file read as UTF-8)");
        // In Latin-1 the accented letter is the single byte E9, which is not valid UTF-8 before a
        // blank. Decoding turns it into U+FFFD, so the reason has to speak of a byte and cannot
        // name the letter.
        QByteArray latin1 = labelText(24);
        latin1.replace("Name 3", "Caf\xe9 3");
        QTest::newRow("label in another code page")
            << hexFile(16) << latin1 << R::LabelsUnusable
            << "line 4 holds the character U+FFFD, a byte that is not UTF-8 text";
        QTest::newRow("flag line too long") << hexFile(16) << longFlag << R::LabelsUnusable
                                            << "line 18 is a flag line of 20 characters";
    }
    void refusedUploads() {
        QFETCH(QByteArray, image);
        QFETCH(QByteArray, labels);
        QFETCH(UploadPlan::Refusal, refusal);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString hex = dir.filePath("MEM2.hex");
#ifdef Q_OS_UNIX
        // On Unix an empty image selects the FIFO and the write becomes the else branch; elsewhere
        // the condition is compiled out and the write is unconditional.
        if (image.isEmpty())
            QCOMPARE(mkfifo(QFile::encodeName(hex).constData(), 0600), 0);
        else
#endif
            write(hex, image);
        if (!labels.isEmpty())
            write(dir.filePath("MEM2.lbl"), labels);
        // Memory 2 is the one with labels, and the label file is looked for beside the image under
        // the name MEM2.lbl.
        const UploadPlan plan = prepareUpload(hex, 2);
        QCOMPARE(plan.refusal, refusal);
        QVERIFY2(plan.reason.contains(reason), qPrintable(plan.reason));
        if (refusal == UploadPlan::Refusal::None)
            QCOMPARE(plan.labelLines.size(), 24);
        else if (refusal != UploadPlan::Refusal::LabelsMissing) // that notice has its own words
            QVERIFY(plan.reason.endsWith("Nothing was sent."));
    }

    // Messages come in a fixed order: preface, data records, end marker, then labels and flags for
    // memory 2. The indexes below depend on it.
    void wholeUploads() {
        // Empty image: preface, its 4 s, the end marker; no data record, no progress.
        auto empty = dspUploadMessages(1, HexImage(), {});
        QCOMPARE(empty.size(), 2);
        QCOMPARE(empty[0].bytes, QByteArray("HX0"));
        QCOMPARE(empty[0].pauseAfterMs, 4000);
        QVERIFY(empty[0].joinedToNext); // nothing may come between the preface and what follows
        QVERIFY(!empty[1].joinedToNext);
        QVERIFY(empty[0].traceBefore.isEmpty());
        QCOMPARE(empty[1].bytes, QByteArray("HEXEND\n"));
        QCOMPARE(empty[1].pauseAfterMs, 200);
        QCOMPARE(empty[1].traceBefore, QStringList{"HEXEND\n"});

        // 20 bytes: two records of 16 values, progress 0 and 80.
        auto twenty = dspUploadMessages(1, imageOf(0, 20), {});
        QCOMPARE(twenty.size(), 4);
        // The second record starts at address 16, so it holds the image's last four values, 17 to
        // 20. Addresses the image does not define are sent as 255, which keeps the record at 16
        // values.
        QCOMPARE(
            twenty[2].bytes,
            QByteArray("!!,16,16,17,18,19,20,255,255,255,255,255,255,255,255,255,255,255,255\n"));
        QCOMPARE(*twenty[1].progress, 0.0);
        // 16 of 20 bytes lie before this record, which is 80 percent.
        QCOMPARE(*twenty[2].progress, 80.0);
        QCOMPARE(twenty[2].traceBefore, QStringList{QString::fromUtf8(twenty[2].bytes)});

        // 32 bytes at 256: two records at 0 and 16 with what the reader gives there.
        auto high = dspUploadMessages(1, imageOf(256, 32), {});
        // The number of records follows from the 32 bytes held, not from their addresses: preface,
        // two records and end marker.
        QCOMPARE(high.size(), 4);
        QVERIFY(high[1].bytes.startsWith("!!,0,16,255,255,"));
        QVERIFY(high[2].bytes.startsWith("!!,16,16,255,"));

        // MEM2: 16 labels, then flags 8 to 15 from lines 17 to 24; lines past 24 unused.
        auto mem2 = dspUploadMessages(2, imageOf(0, 16), labelFile(30));
        // Preface, one data record, end marker, 16 labels and 8 flags make 27, so label n is at
        // index n + 3 and flag n at index n + 11.
        QCOMPARE(mem2.size(), 1 + 1 + 1 + 16 + 8);
        QCOMPARE(mem2[0].bytes, QByteArray("HX1"));
        QCOMPARE(mem2[3].bytes, QByteArray("!L0:Name 0          \n"));
        // The name is traced between angle brackets after padding, which makes its trailing blanks
        // visible.
        QCOMPARE(mem2[3].traceBefore,
                 (QStringList{"Name is 16 characters long", "Final: <Name 0          >",
                              "!L0:Name 0          \n"}));
        QCOMPARE(mem2[18].bytes, QByteArray("!L15:Name 15         \n"));
        QCOMPARE(mem2[19].bytes, QByteArray("!F8:0\n\n"));  // line 17
        QCOMPARE(mem2[26].bytes, QByteArray("!F15:1\n\n")); // line 24
        // Starts at 1 because the preface has the longer pause of 4000 ms.
        for (int i = 1; i < mem2.size(); ++i)
            QCOMPARE(mem2[i].pauseAfterMs, 200);
    }
};

QTEST_MAIN(TestDspCore)
#include "test_dsp_core.moc"
