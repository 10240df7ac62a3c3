// Text files as the tools read and write them: every line end read, the platform's written, a
// failed write leaves the old file, and only regular files are written over.

#include "core/text_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};
} // namespace
#endif

using namespace kv;

class TestTextFile : public QObject {
    Q_OBJECT
  private slots:
    // A name the user typed made into a file name: never a path, never one a system refuses.
    void fileNamesFromTypedText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Friday at the Crown"
                               << "Friday at the Crown";
        QTest::newRow("a slash is no folder") << "AC/DC night"
                                              << "AC-DC night";
        QTest::newRow("what Windows refuses") << "Gig: \"best\" <of> 2026? *|\\"
                                              << "Gig- -best- -of- 2026- ---";
        QTest::newRow("no hidden file, no dots at the end") << " ..show.. "
                                                            << "show";
        QTest::newRow("a line break") << "Two\nlines"
                                      << "Two-lines";
        QTest::newRow("nothing left") << " / "
                                      << "-";
        QTest::newRow("nothing at all") << "  "
                                        << "Set List";
    }
    void fileNamesFromTypedText() {
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QCOMPARE(fileNameFromText(typed, "Set List"), name);
    }

    void splitsEveryLineEnd_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QStringList abc{"a\n", "b\n", "c"};
        QTest::newRow("LF") << QByteArray("a\nb\nc") << abc;
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\nc") << abc;
        QTest::newRow("lone CR") << QByteArray("a\rb\rc") << abc;
        QTest::newRow("mixed") << QByteArray("a\r\nb\rc") << abc;
        QTest::newRow("final line end") << QByteArray("a\r\n") << QStringList{"a\n"};
        QTest::newRow("empty lines kept")
            << QByteArray("\n\r\n\r") << QStringList{"\n", "\n", "\n"};
        QTest::newRow("CR CR LF is two lines") << QByteArray("a\r\r\n") << QStringList{"a\n", "\n"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // UTF-8 on every system, whatever the local code page: what editors write today.
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9\n")
                               << QStringList{QString::fromUtf8("café\n")};
    }
    void splitsEveryLineEnd() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QCOMPARE(splitTextLines(bytes), lines);
    }

    void writesPlatformLineEndsAndReadsThemBack() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.txt");
        QVERIFY(writeTextFile(path, "KVSetList\n1\n"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
#ifdef Q_OS_WIN
        QCOMPARE(file.readAll(), QByteArray("KVSetList\r\n1\r\n"));
#else
        QCOMPARE(file.readAll(), QByteArray("KVSetList\n1\n"));
#endif
        QCOMPARE(*readTextLines(path), (QStringList{"KVSetList\n", "1\n"}));
    }

    void failedWriteLeavesOldFileIntact() {
#ifndef Q_OS_UNIX
        QSKIP("A disk filling up half-way is played with a POSIX file size limit");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath("keep.txt");
        QVERIFY(writeTextFile(path, "old\n"));
        QString error;
        {
            // A disk that fills up half-way: the file size limit makes the write fail even as root.
            FileSizeLimit limit(64);
            QVERIFY(!writeTextFile(path, QString(1000, 'x') + "\n", &error));
        }
        QVERIFY(!error.isEmpty());
        QCOMPARE(*readTextLines(path), QStringList{"old\n"});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
        QVERIFY(!readTextLines(dir.filePath("missing.txt")));
#endif
    }

    // The atomic save puts a new regular file in place of the old one: what is not a regular
    // file (or a link to one) is refused and left as it was. A link to a regular file is written
    // through, and stays a link.
    void savesOnlyOverRegularFiles() {
#ifndef Q_OS_UNIX
        QSKIP("Pipes, device nodes and symbolic links in a folder are POSIX");
#else
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, dir.filePath("link-to-fifo")));
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QStringList refused{fifo, dir.filePath("link-to-fifo"), dir.filePath("folder")};
        // A device of our own to put at risk, never the system's: the null device's numbers.
        const QString device = dir.filePath("null-device");
        if (geteuid() == 0 &&
            mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0)
            refused << device;
        for (const QString& path : refused) {
            QString error;
            QVERIFY2(!writeTextFile(path, "KVPatchFile\n", &error), qPrintable(path));
            QVERIFY2(error.contains("is not a regular file"), qPrintable(error));
            const QFileInfo after(path);
            QVERIFY2(after.exists() && !after.isFile(), qPrintable(path)); // still what it was
        }
        QVERIFY(QFileInfo(device).exists() == refused.contains(device));

        const QString real = dir.filePath("real.txt");
        QVERIFY(writeTextFile(real, "old\n"));
        QVERIFY(QFile::link(real, dir.filePath("link.txt")));
        QVERIFY(writeTextFile(dir.filePath("link.txt"), "new\n"));
        QVERIFY(QFileInfo(dir.filePath("link.txt")).isSymLink());
        QCOMPARE(*readTextLines(real), QStringList{"new\n"});

        QVERIFY(isSameFile(real, dir.filePath("link.txt")));
        QVERIFY(isSameFile(real, dir.path() + "/./real.txt"));
        QVERIFY(!isSameFile(real, dir.filePath("other.txt")));
#endif
    }

    // The history database and its log are never written over by a text file: not by name, not
    // in another spelling of the path, not through a symbolic or a hard link, not while its log
    // is not there yet. Another name beside it is written.
    void neverWritesOverTheHistory() {
        QTemporaryDir dir;
        const QString db = dir.filePath("history.sqlite");
        QVERIFY(writeTextFile(db, "stand-in for a database\n"));
        protectDatabase(db);
        QStringList targets{db, dir.path() + "/./history.sqlite", db + "-wal", db + "-journal"};
#ifdef Q_OS_UNIX
        QVERIFY(QFile::link(db, dir.filePath("link.txt")));
        QCOMPARE(::link(QFile::encodeName(db).constData(),
                        QFile::encodeName(dir.filePath("hard.txt")).constData()),
                 0);
        targets << dir.filePath("link.txt") << dir.filePath("hard.txt");
#endif
        for (const QString& target : targets) {
            QString error;
            QVERIFY2(!writeTextFile(target, "KVPatchFile\n", &error), qPrintable(target));
            QVERIFY2(error.contains("history database (" + QDir::toNativeSeparators(db) + ")"),
                     qPrintable(error));
        }
        QCOMPARE(*readTextLines(db), QStringList{"stand-in for a database\n"});
        QVERIFY(!QFile::exists(db + "-wal"));
        QVERIFY(writeTextFile(dir.filePath("history.txt"), "KVPatchFile\n"));
    }
};

QTEST_GUILESS_MAIN(TestTextFile)
#include "test_text_file.moc"
