/*
 * Checks the Intel HEX reader from four sides. Random binaries go through srec_cat and must come
 * back byte for byte; hand-written records cover segment and start addresses; broken fixtures must
 * yield no image but a line number and an exact error text; repeated data must count once against
 * the size limit. Both data-driven tests take their rows from the slot of the same name ending in
 * _data. The result's image is tested before it is used, since a refused file has none.
 */
#include "core/intel_hex.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

namespace {
// Gives an empty array when the file cannot be opened, the same as for an empty file, so a caller
// that must tell them apart checks the path first.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

class TestIntelHex : public QObject {
    Q_OBJECT
  private slots:
    // The reference writer turns random binaries into HEX files; we must read back the same bytes.
    void matchesTheReferenceWriter_data() {
        // The line length counts the colon and two digits for each byte of count, address, type,
        // data and checksum: 16 data bytes give 1 + 2 * (1 + 2 + 1 + 16 + 1) = 43, and 255 give
        // 521.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("lineLength"); // bytes of the record line, as the writer counts it
        QTest::addColumn<bool>("linear");    // force extended linear address records
        QTest::newRow("512 bytes, 16 per record") << 512 << 0 << 43 << false;
        QTest::newRow("1000 bytes, 32 per record, CR LF") << 1000 << 0 << 75 << false;
        QTest::newRow("77 bytes, 8 per record") << 77 << 0 << 27 << false;
        QTest::newRow("1 byte") << 1 << 0 << 43 << false;
        // From 0xF800 the 4096 bytes run to 0x107FF, so the upper address changes after the first
        // 2048 bytes.
        QTest::newRow("across 64 KiB, linear records") << 4096 << 0xF800 << 43 << true;
        QTest::newRow("high address") << 300 << 0x23000 << 43 << true;
        QTest::newRow("255 per record") << 2000 << 0 << 521 << false;
    }
    void matchesTheReferenceWriter() {
        QFETCH(int, size);
        QFETCH(int, offset);
        QFETCH(int, lineLength);
        QFETCH(bool, linear);
#ifdef Q_OS_WIN
        QSKIP("The reference writer (srec_cat) is a Linux program: these rows run in the Linux "
              "suite");
#endif
        const QString srec = QStandardPaths::findExecutable("srec_cat");
        // A missing tool fails the row instead of skipping it, so the comparison cannot drop out
        // of the Linux suite unnoticed.
        if (srec.isEmpty())
            QFAIL("srec_cat is missing: apt-get install srecord (scripts/setup.sh does)");
        QTemporaryDir dir;
        QByteArray data(size, '\0');
        // The seed comes from the row's size and offset, so a failing row gets the same bytes on
        // the next run.
        QRandomGenerator rng(size * 7919 + offset);
        for (char& c : data)
            c = static_cast<char>(rng.bounded(256));
        QFile bin(dir.filePath("in.bin"));
        QVERIFY(bin.open(QIODevice::WriteOnly));
        bin.write(data);
        bin.close();
        QStringList args{bin.fileName(), "-binary"};
        if (offset)
            args << "-offset" << QString::number(offset);
        args << "-o" << dir.filePath("out.hex") << "-intel"
             << QStringLiteral("-line-length=%1").arg(lineLength);
        if (linear)
            args << "-address-length=4";
        // The option hangs on the row's exact name; renaming the row in the table would quietly
        // turn it into a plain line feed case.
        if (QTest::currentDataTag() == QByteArray("1000 bytes, 32 per record, CR LF"))
            args << "-crlf";
        QProcess p;
        p.start(srec, args);
        QVERIFY(p.waitForFinished(10000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());

        QByteArray hex = readFile(dir.filePath("out.hex"));
        if (QTest::currentDataTag() == QByteArray("77 bytes, 8 per record"))
            hex = hex.toLower(); // lower-case digits read alike
        const HexReadResult r = readIntelHex(hex);
        QVERIFY2(r.image, qPrintable(QStringLiteral("line %1: %2").arg(r.errorLine).arg(r.error)));
        QCOMPARE(r.image->byteCount(), std::size_t(size));
        for (int i = 0; i < size; ++i)
            QCOMPARE(r.image->at(std::uint32_t(offset + i)), std::uint8_t(data.at(i)));
        QCOMPARE(r.image->isOneRunFromZero(), offset == 0);
        // The address just past the data holds nothing, and the image answers 0xFF for it.
        QCOMPARE(r.image->at(std::uint32_t(offset + size)), std::uint8_t(0xFF));
    }

    void segmentAndStartRecords() {
        // Segment 0x1000 puts offset 0 at 0x10000; start address records are checked and passed
        // over.
        const QByteArray hex = ":020000021000EC\n:020000001122CB\n:0400000300001234B3\n:"
                               "0400000500001234B1\n:00000001FF\n";
        const HexReadResult r = readIntelHex(hex);
        QVERIFY2(r.image, qPrintable(r.error));
        // Two bytes, not ten: the two start address records carry four bytes each but add nothing
        // to the image.
        QCOMPARE(r.image->byteCount(), std::size_t(2));
        QCOMPARE(r.image->at(0x10000), std::uint8_t(0x11));
        QCOMPARE(r.image->at(0x10001), std::uint8_t(0x22));
    }

    void brokenFilesNameTheLine_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad start") << "bad_start.hex" << 1 << "the record does not start with ':'";
        QTest::newRow("odd length") << "odd_length.hex" << 1 << "odd number of hex digits";
        QTest::newRow("bad digit") << "bad_digit.hex" << 1 << "'G' is not a hex digit";
        QTest::newRow("checksum") << "bad_checksum.hex" << 1 << "checksum mismatch";
        QTest::newRow("count") << "count_mismatch.hex" << 1
                               << "the byte count 5 does not match the record's length";
        QTest::newRow("after end") << "after_end.hex" << 3 << "data after the end-of-file record";
        QTest::newRow("no end") << "no_end.hex" << 1 << "the end-of-file record is missing";
        QTest::newRow("overlap") << "overlap.hex" << 2
                                 << "address 0x1 is given two different values";
    }
    void brokenFilesNameTheLine() {
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(QString, error);
        const QString path = QFINDTESTDATA("data/hex/" + file);
        // QFINDTESTDATA gives an empty path when the fixture is not found; without this check the
        // reader would be handed empty input.
        QVERIFY(!path.isEmpty());
        const HexReadResult r = readIntelHex(readFile(path));
        QVERIFY(!r.image);
        QCOMPARE(r.errorLine, line);
        QCOMPARE(r.error, error);
    }

    void goodFixtureAndSameValueOverlap() {
        const HexReadResult r = readIntelHex(readFile(QFINDTESTDATA("data/hex/good.hex")));
        QVERIFY(r.image);
        QCOMPARE(r.image->byteCount(), std::size_t(4));
        QCOMPARE(r.image->at(3), std::uint8_t(4));
        // The first record puts 2 at address 1, and the second puts 1, 2, 3, 4 at addresses 0 to
        // 3, so address 1 gets the value 2 twice.
        QVERIFY(readIntelHex(":0100010002FC\n:0400000001020304F2\n:00000001FF\n")
                    .image); // same value twice is fine

        // A record repeated counts its bytes once against the size limit: four bytes given 40
        // times are an image of four bytes, not too large for a limit of 100.
        QByteArray repeated;
        for (int i = 0; i < 40; ++i)
            repeated += ":0400000001020304F2\n";
        const HexReadResult twice = readIntelHex(repeated + ":00000001FF\n", 100);
        QVERIFY2(twice.image, qPrintable(twice.error));
        QCOMPARE(twice.image->byteCount(), std::size_t(4));
        // The four distinct bytes are over a limit of 3, and the size found is reported in
        // tooLargeBytes; if it were not set, value_or(0) would make the check fail.
        const HexReadResult over = readIntelHex(repeated + ":00000001FF\n", 3);
        QCOMPARE(over.tooLargeBytes.value_or(0) > 3, true);
    }
};

QTEST_MAIN(TestIntelHex)
#include "test_intel_hex.moc"
