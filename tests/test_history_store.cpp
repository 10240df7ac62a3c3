// The history database, on real SQLite files in a temporary folder.

#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "history/history_store.h"
#include "support/bank_fixture.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kv;

namespace {
QDateTime at(int minute) {
    return QDateTime(QDate(2026, 12, 17), QTime(20, minute));
}

// The first layout of the file: a row per slot.
const QStringList firstLayout{
    "CREATE TABLE records (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE, name TEXT NOT "
    "NULL)",
    "CREATE TABLE banks (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE)",
    "CREATE TABLE bank_slots (bank INTEGER NOT NULL, slot INTEGER NOT NULL, record INTEGER NOT "
    "NULL, PRIMARY KEY (bank, slot)) WITHOUT ROWID",
    "CREATE TABLE snapshots (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, kind TEXT NOT NULL, "
    "place TEXT NOT NULL, serial TEXT NOT NULL, bank INTEGER NOT NULL, patches INTEGER NOT NULL)",
    "CREATE INDEX snapshots_at ON snapshots (at)",
    "PRAGMA user_version = 1",
};
} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT
  private slots:
    // Snapshots come back whole, newest first, filtered by pedal and kind; a name is found in
    // every snapshot and slot that held it.
    void keepsAndFindsSnapshots() {
        QTemporaryDir dir;
        HistoryStore store;
        QString notice;
        QVERIFY2(store.open(dir.filePath("history.sqlite"), &notice), qPrintable(notice));
        QCOMPARE(notice, QString());
#ifdef Q_OS_UNIX // POSIX permission bits; Windows keeps a user's data folder to the user
        QCOMPARE(QFile::permissions(dir.filePath("history.sqlite")) & 0x0077, 0); // owner only
#endif
        QStringList bank = bankOf();
        const auto first = store.record(SnapshotKind::get, "/dev/ttyUSB0", "A1", bank, at(1));
        bank[7] = record(7, "Lead Crunch");
        bank[100] = placeholderRecord;
        const auto second = store.record(SnapshotKind::load, "/home/me/bank.txt", "", bank, at(2));
        QVERIFY(first && second);
        const QList<SnapshotSummary> all = store.list();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).number, *second);
        QCOMPARE(all.at(0).kind, SnapshotKind::load);
        QCOMPARE(all.at(0).place, QString("/home/me/bank.txt"));
        QCOMPARE(all.at(0).patches, 127);
        QCOMPARE(all.at(1).at, at(1));
        QCOMPARE(store.list("A1").size(), 1);
        QCOMPARE(store.list(QString(), SnapshotKind::load).size(), 1);
        QCOMPARE(store.snapshot(*second)->records, bank);
        QCOMPARE(store.snapshot(*first)->records, bankOf());
        QVERIFY(!store.snapshot(999));
        const QList<NameHit> hits = store.search("lead CRUNCH");
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.at(0).number, *second);
        QCOMPARE(hits.at(0).slot, 7);
        // "Patch 7" and "Patch 70" to "Patch 79" in the first; the second holds Lead Crunch in 7.
        QCOMPARE(store.search("Patch 7").size(), 11 + 10);
    }

    // A search lists each snapshot once with how many of its slots it found, newest first, and
    // agrees slot for slot with the hits one at a time and with the slots a window marks in a
    // snapshot it reads.
    void searchFindsEachSnapshotOnce_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("slotsByAge"); // per snapshot that has any, newest first
        // Snapshots, oldest first: the plain bank; Lead Crunch in 7 and lead crunch 2 in 9; the
        // same bank again (stored once); and LEAD in 3 with the rest plain.
        QTest::newRow("in some, any case") << "lead CRUNCH" << QList<int>{2, 2};
        QTest::newRow("a word in one") << "LEAD" << QList<int>{1, 2, 2};
        QTest::newRow("in every snapshot") << "Patch 12" << QList<int>{9, 9, 9, 9};
        QTest::newRow("nowhere") << "Shimmer" << QList<int>{};
        QTest::newRow("a part of a word") << "runc" << QList<int>{2, 2};
        QTest::newRow("a wildcard is a letter") << "%" << QList<int>{};
        QTest::newRow("and so is this") << "Patch_1" << QList<int>{};
    }
    void searchFindsEachSnapshotOnce() {
        QFETCH(QString, text);
        QFETCH(QList<int>, slotsByAge);
        QTemporaryDir dir;
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(dir.filePath("history.sqlite"), &notice));
        QStringList bank = bankOf();
        QList<qint64> kept;
        kept << *store.record(SnapshotKind::get, "/dev/ttyUSB0", "A1", bank, at(1));
        bank[7] = record(7, "Lead Crunch");
        bank[9] = record(9, "lead crunch 2");
        kept << *store.record(SnapshotKind::get, "/dev/ttyUSB0", "A1", bank, at(2));
        kept << *store.record(SnapshotKind::read, "/dev/ttyUSB0", "A1", bank, at(3));
        kept << *store.record(
            SnapshotKind::load, "/b.txt", "",
            [] {
                QStringList other = bankOf();
                other[3] = record(3, "LEAD");
                return other;
            }(),
            at(4));
        const QList<SnapshotHits> found = store.searchSnapshots(text);
        QList<int> counts;
        for (const SnapshotHits& hits : found)
            counts << hits.slotCount;
        QCOMPARE(counts, slotsByAge);
        // The same hits one at a time, in the same order, and the slots a snapshot's reader marks.
        QHash<qint64, QList<int>> hitSlots;
        QList<qint64> order;
        store.forEachHit(text, [&](const NameHit& hit) {
            if (order.isEmpty() || order.last() != hit.number)
                order << hit.number;
            hitSlots[hit.number] << hit.slot;
            QVERIFY(hit.name.contains(text, Qt::CaseInsensitive));
        });
        QCOMPARE(order.size(), found.size());
        for (int i = 0; i < found.size(); ++i) {
            QCOMPARE(order.at(i), found.at(i).number);
            QCOMPARE(hitSlots.value(found.at(i).number).size(), found.at(i).slotCount);
            QCOMPARE(store.slotsHolding(store.snapshot(order.at(i))->summary.bank,
                                        store.findNames(text)),
                     hitSlots.value(order.at(i)));
        }
    }

    // A bank seen again costs a row, not another 128 records.
    void anUnchangedBankIsStoredOnce() {
        QTemporaryDir dir;
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(dir.filePath("history.sqlite"), &notice));
        for (int i = 0; i < 100; ++i)
            QVERIFY(store.record(SnapshotKind::read, "/dev/ttyUSB0", "A1", bankOf(), at(i % 60)));
        QCOMPARE(store.list().size(), 100);
        // What the file holds once the log is folded in.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(dir.filePath("history.sqlite"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("check");
        QVERIFY2(QFileInfo(dir.filePath("history.sqlite")).size() < 100 * 1024,
                 qPrintable(QString::number(QFileInfo(dir.filePath("history.sqlite")).size())));
    }

    // A file of the first layout (a row per slot) is brought to this one in place: its
    // snapshots, names and slots read as before, and it takes new snapshots.
    void anOlderFileIsMigrated() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString& sql :
                 firstLayout + QStringList{"INSERT INTO banks (id, digest) VALUES (7, x'01')"})
                QVERIFY2(q.exec(sql), qPrintable(sql));
            const QStringList bank = bankOf("Old");
            for (int slot = 0; slot < 128; ++slot) {
                q.prepare("INSERT INTO records (id, text, name) VALUES (?, ?, ?)");
                q.addBindValue(1000 - slot); // numbers in no order
                q.addBindValue(bank.at(slot));
                q.addBindValue(patchName(bank.at(slot)));
                QVERIFY(q.exec());
                q.prepare("INSERT INTO bank_slots (bank, slot, record) VALUES (7, ?, ?)");
                q.addBindValue(slot);
                q.addBindValue(1000 - slot);
                QVERIFY(q.exec());
            }
            QVERIFY(q.exec(QString("INSERT INTO snapshots VALUES (3, %1, 'get', '/dev/ttyACM0', "
                                   "'K1', 7, 128)")
                               .arg(at(5).toMSecsSinceEpoch())));
            db.close();
        }
        QSqlDatabase::removeDatabase("first");
        HistoryStore store;
        QString notice;
        QVERIFY2(store.open(path, &notice), qPrintable(notice));
        QVERIFY2(notice.isEmpty(), qPrintable(notice)); // nothing moved aside
        const auto old = store.snapshot(3);
        QVERIFY(old);
        QCOMPARE(old->records, bankOf("Old"));
        QCOMPARE(old->summary.serial, QString("K1"));
        QCOMPARE(store.search("old 77").size(), 1);
        QCOMPARE(store.search("old 77").at(0).slot, 77);
        QVERIFY(store.record(SnapshotKind::load, "f", "", bankOf("Old"), at(6)));
        QCOMPARE(store.list().size(), 2);
        // What later layouts added: no name and no read-back, until given.
        QVERIFY(!old->summary.pinned() && !old->summary.readBack.isValid());
        QString error;
        QVERIFY(store.setName(3, "Old times", &error));
        QCOMPARE(store.snapshot(3)->summary.name, QString("Old times"));
    }

    // A file taken away while open (deleted by hand, say) is started again where it was, so the
    // records after it are not lost with it.
    void aFileTakenAwayIsStartedAgain() {
#ifndef Q_OS_UNIX
        QSKIP("Windows refuses to delete a file that is open");
#else
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(path, &notice));
        QVERIFY(store.record(SnapshotKind::get, "p", "", bankOf("One"), at(1)));
        for (const QString& part : {QString(), QString("-wal"), QString("-shm")})
            QFile::remove(path + part);
        QVERIFY(store.record(SnapshotKind::get, "p", "", bankOf("Two"), at(2)));
        HistoryStore reader;
        QVERIFY(reader.open(path, &notice));
        QCOMPARE(reader.list().size(), 1);
        QCOMPARE(reader.search("Two 127").size(), 1);
#endif
    }

    // A file of the first layout whose record numbers the second cannot hold is left as it is,
    // and history is off, rather than a slot reading another record.
    void anOlderFileTooLargeToMoveIsLeftAlone() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "huge");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString& sql :
                 firstLayout + QStringList{"INSERT INTO banks VALUES (1, x'01')",
                                           "INSERT INTO records VALUES (4294967300, 'Alpha "
                                           "3,3,0,fx,1,2,3', 'Alpha 3')",
                                           "INSERT INTO bank_slots VALUES (1, 3, 4294967300)"})
                QVERIFY2(q.exec(sql), qPrintable(sql));
            db.close();
        }
        QSqlDatabase::removeDatabase("huge");
        {
            HistoryStore store;
            QString notice;
            QVERIFY(!store.open(path, &notice));
            QVERIFY2(notice.contains("too large to move"), qPrintable(notice));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "after");
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT (SELECT user_version FROM pragma_user_version), record FROM "
                       "bank_slots"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1); // still the first layout, whole
        QCOMPARE(q.value(1).toLongLong(), 4294967300LL);
        q.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("after");
    }

    // A file this version cannot read is kept aside, beside it, and a new database started; a
    // folder that cannot be written turns history off with a reason.
    void unreadableDatabasesAreKeptAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("random bytes") << QByteArray(4096, '\x5a');
        QTest::newRow("truncated database") << QByteArray("SQLite format 3\0garbage", 23);
        QTest::newRow("newer schema") << QByteArray("newer");
        QTest::newRow("another program's database") << QByteArray("other");
        QTest::newRow("broken pages under a good header") << QByteArray("broken");
    }
    void unreadableDatabasesAreKeptAside() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        if (content == "broken") {
            {
                HistoryStore good;
                QString made;
                QVERIFY(good.open(path, &made));
                for (int i = 0; i < 20; ++i)
                    QVERIFY(
                        good.record(SnapshotKind::get, "p", "", bankOf(QString::number(i)), at(i)));
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 8 * 4096);
            f.seek(4 * 4096); // past the header and the schema's page
            f.write(QByteArray(3 * 4096, '\x5a'));
        } else if (content == "newer" || content == "other") {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(content == "newer" ? "PRAGMA user_version = 99"
                                              : "CREATE TABLE theirs (x INTEGER)"));
            db.close();
            QSqlDatabase::removeDatabase("maker");
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        HistoryStore store;
        QString notice;
        QVERIFY2(store.open(path, &notice), qPrintable(notice));
        QVERIFY2(notice.contains("could not be read; it was kept as " + path + "."),
                 qPrintable(notice));
        const QStringList aside = QDir(dir.path()).entryList({"history.sqlite.*.unreadable"});
        QCOMPARE(aside.size(), 1);
        QVERIFY(store.record(SnapshotKind::get, "p", "", bankOf(), at(1)));
        QCOMPARE(store.list().size(), 1);
    }

    // A database another connection holds locked: the record is skipped after the wait asked
    // for, with a reason, and the next one goes in once the lock is gone.
    void aLockedDatabaseIsSkippedNotWaitedFor() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(path, &notice, 50));
        QVERIFY(store.record(SnapshotKind::get, "p", "", bankOf(), at(1)));
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY(hold.exec("BEGIN IMMEDIATE"));
            QVERIFY(hold.exec("INSERT INTO records (text, name) VALUES ('x', 'x')"));
            QElapsedTimer clock;
            clock.start();
            // By the tools' rule: this bank is skipped, and the history stays on.
            const HistoryStore::Kept kept =
                store.keep(SnapshotKind::get, "p", "", bankOf("Other"), at(2));
            QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(int(kept.result), int(HistoryStore::Kept::Result::Skipped));
            QVERIFY2(kept.error.contains("locked"), qPrintable(kept.error));
            QVERIFY(hold.exec("ROLLBACK"));
            other.close();
        }
        QSqlDatabase::removeDatabase("holder");
        const HistoryStore::Kept next =
            store.keep(SnapshotKind::get, "p", "", bankOf("Other"), at(3));
        QCOMPARE(int(next.result), int(HistoryStore::Kept::Result::Kept));
        QCOMPARE(next.number, store.list().first().number);
        QCOMPARE(store.list().size(), 2);
    }

    // A long import keeps the log small: it is written back into the file every few records or
    // bytes. Without that the same import leaves a log many times as large.
    void theLogStaysSmallDuringALongImport() {
        const auto peakLog = [](bool checkpoints) {
            QTemporaryDir dir;
            const QString path = dir.filePath("history.sqlite");
            HistoryStore store;
            QString notice;
            if (!store.open(path, &notice))
                return qint64(-1);
            store.setCheckpointEvery(checkpoints ? 8 : 1 << 30,
                                     checkpoints ? 128 * 1024 : qint64(1) << 40);
            qint64 peak = 0;
            for (int i = 0; i < 150; ++i) {
                if (!store.record(SnapshotKind::import, "f", "", bankOf(QString::number(i)),
                                  at(i % 60)))
                    return qint64(-1);
                peak = std::max(peak, QFileInfo(path + "-wal").size());
            }
            return peak;
        };
        const qint64 bounded = peakLog(true);
        const qint64 unbounded = peakLog(false);
        QVERIFY2(bounded > 0 && bounded <= 1024 * 1024, qPrintable(QString::number(bounded)));
        QVERIFY2(unbounded > 4 * bounded,
                 qPrintable(QStringLiteral("%1 against %2").arg(unbounded).arg(bounded)));
    }

#ifdef Q_OS_UNIX
    // The folders are made the user's alone, whatever the umask; a folder or database another
    // user owns, or others can write, is not used, and the notice says why.
    void theHistoryIsTheUsersAlone_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("why");
        QTest::newRow("as made") << ""
                                 << "";
        QTest::newRow("folder writable by others") << "folder 777"
                                                   << "can be written by other users";
        QTest::newRow("file writable by the group") << "file 660"
                                                    << "can be written by other users";
        QTest::newRow("file of another user") << "file nobody"
                                              << "belongs to another user";
    }
    void theHistoryIsTheUsersAlone() {
        QFETCH(QString, change);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString folder = dir.filePath("data/kestova");
        const QString path = folder + "/history.sqlite";
        const mode_t was = ::umask(0);
        {
            HistoryStore store;
            QString notice;
            QVERIFY2(store.open(path, &notice), qPrintable(notice));
        }
        ::umask(was);
        const auto mode = [](const QString& p) {
            struct stat info {};
            ::stat(QFile::encodeName(p).constData(), &info);
            return info.st_mode & 0777;
        };
        QCOMPARE(mode(dir.filePath("data")), mode_t(0700));
        QCOMPARE(mode(folder), mode_t(0700));
        QCOMPARE(mode(path), mode_t(0600));
        const QByteArray target = QFile::encodeName(change.startsWith("folder") ? folder : path);
        if (change.endsWith("777") || change.endsWith("660"))
            QCOMPARE(::chmod(target.constData(), change.endsWith("777") ? 0777 : 0660), 0);
        if (change.endsWith("nobody") && ::chown(target.constData(), nobody, nobody) != 0)
            QSKIP("only root can give a file away");
        HistoryStore store;
        QString notice;
        const bool opened = store.open(path, &notice);
        if (why.isEmpty()) {
            QVERIFY2(opened && notice.isEmpty(), qPrintable(notice));
            return;
        }
        QVERIFY(!opened);
        QVERIFY2(notice.startsWith("History is off: ") && notice.contains(why), qPrintable(notice));
    }
#endif

    // Root writes anywhere, and the test machines run as root: there the attempt is made by a
    // child process that has become an ordinary user first.
    void aFolderThatCannotBeWrittenTurnsHistoryOff() {
#ifndef Q_OS_UNIX
        QSKIP("A folder without write permission, and another user, are played with POSIX calls");
#else
        QTemporaryDir dir;
        const auto attempt = [&dir]() -> QString {
            // The folder is this user's to write, until it is not: so what follows fails for
            // the permission alone.
            {
                QFile probe(dir.filePath("probe"));
                if (!probe.open(QIODevice::WriteOnly) || !probe.remove())
                    return "could not write the folder while it was writable";
            }
            if (!QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner))
                return "could not take the write permission away";
            HistoryStore store;
            QString notice;
            if (store.open(dir.filePath("history.sqlite"), &notice))
                return "opened";
            if (store.record(SnapshotKind::get, "p", "", bankOf(), at(1)))
                return "recorded";
            return notice;
        };
        QString outcome;
        if (geteuid() != 0) {
            outcome = attempt();
        } else {
            if (::chown(QFile::encodeName(dir.path()).constData(), nobody, nobody) != 0)
                QSKIP("root here cannot give a folder away (a container without the right)");
            outcome = asNobody(attempt);
            if (outcome == notUser)
                QSKIP("root here cannot become an ordinary user (a container without the right)");
        }
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
        QVERIFY2(outcome.startsWith("History is off"), qPrintable(outcome));
#endif
    }

    // A read that finds the pedal holding what was just sent to it adds no row: the send's row
    // notes it, and its bank is the read's. Any other read keeps a row of its own. Each step is
    // "kind|place|serial|bank"; what is listed after, newest first, "+" where a read-back is
    // noted.
    void readsThatConfirmASendAreFolded_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("read back after Send Changes")
            << QStringList{"send changes|P|A1|X", "read|P|A1|X"} << QStringList{"send changes+"};
        QTest::newRow("read back after a whole send")
            << QStringList{"read|P|A1|W", "send|P|A1|X", "read|P|A1|X"}
            << QStringList{"send+", "read"};
        QTest::newRow("the read before the next send too")
            << QStringList{"send changes|P|A1|X", "read|P|A1|X", "read|P|A1|X"}
            << QStringList{"send changes+"};
        QTest::newRow("a record lost on the way")
            << QStringList{"send changes|P|A1|X", "read|P|A1|Y"}
            << QStringList{"read", "send changes"};
        QTest::newRow("another pedal at the port")
            << QStringList{"send|P|A1|X", "read|P|B2|X"} << QStringList{"read", "send"};
        QTest::newRow("another port")
            << QStringList{"send|P|A1|X", "read|Q|A1|X"} << QStringList{"read", "send"};
        QTest::newRow("a Get is no send")
            << QStringList{"get|P|A1|X", "read|P|A1|X"} << QStringList{"read", "get"};
        QTest::newRow("a Get at the port since the send")
            << QStringList{"send|P|A1|X", "get|P|A1|X", "read|P|A1|X"}
            << QStringList{"read", "get", "send"};
        QTest::newRow("a file saved elsewhere since")
            << QStringList{"send changes|P|A1|X", "save|/f.txt||X", "read|P|A1|X"}
            << QStringList{"save", "send changes+"};
        QTest::newRow("a Get is never folded")
            << QStringList{"send|P|A1|X", "get|P|A1|X"} << QStringList{"get", "send"};
    }
    void readsThatConfirmASendAreFolded() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, listed);
        QTemporaryDir dir;
        HistoryStore store;
        QString notice;
        QVERIFY(store.open(dir.filePath("history.sqlite"), &notice));
        qint64 lastSend = 0;
        for (int i = 0; i < steps.size(); ++i) {
            const QStringList f = steps.at(i).split('|');
            const HistoryStore::Kept kept =
                store.keep(f.at(0), f.at(1), f.at(2), bankOf(f.at(3)), at(i));
            QCOMPARE(int(kept.result), int(HistoryStore::Kept::Result::Kept));
            if (f.at(0).startsWith("send"))
                lastSend = kept.number;
            if (kept.folded) {
                QCOMPARE(kept.number, lastSend);
                // The read's content is the send's row's.
                QCOMPARE(store.snapshot(kept.number)->records, bankOf(f.at(3)));
                QCOMPARE(store.snapshot(kept.number)->summary.readBack, at(i).toUTC());
            }
        }
        QStringList shown;
        for (const SnapshotSummary& s : store.list())
            shown << s.kind + (s.readBack.isValid() ? "+" : "");
        QCOMPARE(shown, listed);
    }

    // An import of a bank the history already holds from that file adds nothing and says which
    // snapshot holds it; another content, or the same content from another file, is kept. An
    // old-format file is converted as the converter converts it.
    void importsKeepEachFileOnceAndReadTheOldFormat() {
        QTemporaryDir dir;
        HistoryStore store;
        QString notice, reason;
        QVERIFY(store.open(dir.filePath("history.sqlite"), &notice));
        const QString file = dir.filePath("bank.txt");
        const auto import = [&](const QString& path, HistoryStore::ImportNote* note) {
            reason.clear();
            *note = {};
            return store.importFile(path, &reason, note);
        };
        HistoryStore::ImportNote note;
        QVERIFY(writeTextFile(file, formatPatchFile(bankOf("One"))));
        const auto first = import(file, &note);
        QVERIFY2(first && !note.already && !note.converted, qPrintable(reason));
        QCOMPARE(import(file, &note), first);
        QVERIFY(note.already);
        QVERIFY(writeTextFile(file, formatPatchFile(bankOf("Two"))));
        const auto second = import(file, &note);
        QVERIFY(second && *second != *first && !note.already);
        QVERIFY(writeTextFile(file, formatPatchFile(bankOf("One")))); // back as it was
        QCOMPARE(import(file, &note), first);
        QVERIFY(note.already);
        QVERIFY(writeTextFile(dir.filePath("copy.txt"), formatPatchFile(bankOf("One"))));
        const auto copy = import(dir.filePath("copy.txt"), &note);
        QVERIFY(copy && *copy != *first && !note.already);
        QCOMPARE(store.list().size(), 3);

        // The old format: its count first, flags as words, values from 0 to 10.
        const QStringList old{"3\n", "Lead,0,false,fx0,5.0,2.5,1.0\n",
                              "Solo,1,true,fx1,10,3.5,0.25\n", "Dummy\n"};
        QVERIFY(writeTextFile(dir.filePath("old.txt"), old.join(QString())));
        const auto converted = import(dir.filePath("old.txt"), &note);
        QVERIFY2(converted && note.converted && !note.already, qPrintable(reason));
        const Conversion expected = convertOldToNew(old);
        QCOMPARE(expected.outputs.size(), 3);
        QCOMPARE(store.snapshot(*converted)->records.mid(0, 3), expected.outputs);
        QCOMPARE(store.snapshot(*converted)->records.at(3), placeholderRecord);
        QCOMPARE(import(dir.filePath("old.txt"), &note), converted);
        QVERIFY(note.already && note.converted);

        // Refused, each naming the file and why.
        QVERIFY(writeTextFile(dir.filePath("broken.txt"), "2\nLead,0,false,fx0,loud,1,1\n"));
        QVERIFY(!import(dir.filePath("broken.txt"), &note));
        QCOMPARE(reason, dir.filePath("broken.txt") +
                             ": an old-format patch file that could not be converted: Line 2 is "
                             "not a valid patch record.");
        QVERIFY(writeTextFile(dir.filePath("text.txt"), "shopping list\n"));
        QVERIFY(!import(dir.filePath("text.txt"), &note));
        QCOMPARE(reason, dir.filePath("text.txt") + ": " + badPatchFileText);
        QCOMPARE(store.list().size(), 4);
    }

    // A name is kept on its snapshot, one line of at most 80 characters, found by its words in
    // any case; an empty one takes it away.
    void snapshotsCanBeNamed() {
        QTemporaryDir dir;
        HistoryStore store;
        QString notice, error;
        QVERIFY(store.open(dir.filePath("history.sqlite"), &notice));
        const auto get = store.record(SnapshotKind::get, "P", "A1", bankOf(), at(1));
        const auto load = store.record(SnapshotKind::load, "/f.txt", "", bankOf("L"), at(2));
        QVERIFY(get && load);
        QVERIFY(store.setName(*get, "  Before the\ttour\n", &error));
        QCOMPARE(store.snapshot(*get)->summary.name, QString("Before the tour"));
        QVERIFY(store.snapshot(*get)->summary.pinned());
        QVERIFY(store.setName(*load, QString(100, 'x'), &error));
        QCOMPARE(store.list().at(0).name.size(), HistoryStore::nameLength);
        QCOMPARE(store.namedWith("THE TOUR"),
                 (QList<QPair<qint64, QString>>{{*get, "Before the tour"}}));
        QVERIFY(store.namedWith("%").isEmpty());
        QVERIFY(store.setName(*get, "", &error));
        QVERIFY(!store.snapshot(*get)->summary.pinned());
        QVERIFY(store.namedWith("tour").isEmpty());
        QVERIFY(store.setName(*load, " \t", &error)); // blanks alone are no name
        QVERIFY(!store.snapshot(*load)->summary.pinned());
        QVERIFY(!store.setName(999, "Nowhere", &error));
        QCOMPARE(error, QString("there is no snapshot 999"));
    }

    // The words a kind goes by: kvtool's and the History window's, any case.
    void kindsByTheirWords_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("kind");
        QTest::newRow("kvtool's word") << "get" << SnapshotKind::get;
        QTest::newRow("the window's") << "Get from Pedal" << SnapshotKind::get;
        QTest::newRow("any case, blanks as they come")
            << "  send   CHANGES " << SnapshotKind::sendChanges;
        QTest::newRow("the window's, another") << "closed unsaved" << SnapshotKind::close;
        QTest::newRow("a near miss") << "gets" << QString();
        QTest::newRow("nothing") << "" << QString();
    }
    void kindsByTheirWords() {
        QFETCH(QString, words);
        QFETCH(QString, kind);
        QCOMPARE(snapshotKindNamed(words).value_or(QString()), kind);
    }

#ifdef Q_OS_UNIX
  private:
    static constexpr uid_t nobody = 65534;
    static constexpr const char* notUser = "could not become an ordinary user";
    // Runs `work` in a child process as the unprivileged user; what it returns, or why not.
    static QString asNobody(const std::function<QString()>& work) {
        int fds[2];
        if (pipe(fds) != 0)
            return "no pipe";
        const pid_t child = fork();
        if (child < 0)
            return "no fork";
        if (child == 0) {
            ::close(fds[0]);
            alarm(60); // a child stuck for any reason ends rather than holding the test
            QByteArray said = notUser;
            if (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0)
                said = work().toUtf8();
            [[maybe_unused]] const auto n = ::write(fds[1], said.constData(), size_t(said.size()));
            _exit(0);
        }
        ::close(fds[1]);
        QByteArray said;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, n);
        ::close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        return QString::fromUtf8(said);
    }
#endif
};

QTEST_MAIN(TestHistoryStore)
#include "test_history_store.moc"
