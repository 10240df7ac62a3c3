// What differs per system, on the system the test runs on (Linux here, Windows under Wine).

#include "core/platform/platform.h"
#include "core/port_list.h"
#include "core/resources.h"
#include "support/fixture_file.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kv;

// Checks the platform layer against fixed expectations, with Q_OS_WIN choosing at compile time
// which set is built. Port names run as a data table: each row goes through the canonicalising
// function directly and then through command-line parsing, and both must agree. The program lookup
// is tested in a temporary folder, first with the file absent and then with it written, so the
// order of those steps matters.
class TestPlatform : public QObject {
    Q_OBJECT
  private slots:
    void portNamesAsUsersTypeThem_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("canonical");
#ifdef Q_OS_WIN
        QTest::newRow("COM3") << "COM3"
                              << "COM3";
        QTest::newRow("lower case") << "com3"
                                    << "COM3";
        // Unescaped, the input is \\.\COM12; the prefix is dropped and COM12 remains.
        QTest::newRow("device path above 9") << "\\\\.\\COM12"
                                             << "COM12";
        QTest::newRow("device path, lower case") << "\\\\.\\com12"
                                                 << "COM12";
        // The prefix stays here, because what follows it is not COM and a number.
        QTest::newRow("not a COM port") << "\\\\.\\CNCA0"
                                        << "\\\\.\\CNCA0";
#else
        QTest::newRow("device") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
        QTest::newRow("case kept") << "/dev/cu.usbserial-A1"
                                   << "/dev/cu.usbserial-A1";
#endif
    }
    // Runs once per row. The port is given in both spellings, so "com3" must yield COM3 twice:
    // parsing canonicalises each and keeps duplicates.
    void portNamesAsUsersTypeThem() {
        QFETCH(QString, given);
        QFETCH(QString, canonical);
        QCOMPARE(platform::canonicalPortName(given), canonical);
        // --port takes them so, and the chooser shows them once.
        QCOMPARE(givenPortsIn({"tool", "--port", given, QStringLiteral("--port=") + given}),
                 (QStringList{canonical, canonical}));
    }

    // avrdude is named without ".exe" on Windows, and starting it by that name finds it.
    void theSystemsOwnLineEndAndPrograms() {
        QTemporaryDir dir;
        const QString base = dir.filePath("avrdude");
#ifdef Q_OS_WIN
        QCOMPARE(platform::osName(), QString("Windows"));
        QCOMPARE(platform::lineEnd(), QByteArray("\r\n"));
        QCOMPARE(platform::executableFile(base), QString());
        writeFixture(base + ".exe", "MZ");
        QCOMPARE(platform::executableFile(base), base + ".exe");
        QCOMPARE(platform::installedResourceDir("C:/Program Files/Kestova"),
                 QString("C:/Program Files/Kestova"));
#else
        QCOMPARE(platform::lineEnd(), QByteArray("\n"));
        // Nothing is written yet, and a missing program gives an empty string.
        QCOMPARE(platform::executableFile(base), QString());
        writeFixture(base, "#!/bin/sh\n", QFile::ExeOwner);
        QCOMPARE(platform::executableFile(base), base);
#endif
        QCOMPARE(osName(), platform::osName());
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
