// The history database: its kinds of snapshot, where it lives, and opening it.
#include "history/history_store.h"

#include "history/sql_steps.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/platform/platform.h"
#include "core/text_file.h"
#include "core/trace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

namespace kv {

using namespace sql;

QStringList snapshotKinds() {
    return {SnapshotKind::get,         SnapshotKind::compare,     SnapshotKind::read,
            SnapshotKind::load,        SnapshotKind::save,        SnapshotKind::send,
            SnapshotKind::sendChanges, SnapshotKind::sendSetList, SnapshotKind::close,
            SnapshotKind::import};
}

QString snapshotKindText(const QString& kind) {
    static const QHash<QString, QString> words{
        {SnapshotKind::get, QStringLiteral("Get from Pedal")},
        {SnapshotKind::compare, QStringLiteral("Compare with Pedal")},
        {SnapshotKind::read, QStringLiteral("Read from Pedal")},
        {SnapshotKind::load, QStringLiteral("Load from Disk")},
        {SnapshotKind::save, QStringLiteral("Save to Disk")},
        {SnapshotKind::send, QStringLiteral("Send to Pedal")},
        {SnapshotKind::sendChanges, QStringLiteral("Send Changes")},
        {SnapshotKind::sendSetList, QStringLiteral("Send Set List")},
        {SnapshotKind::close, QStringLiteral("Closed Unsaved")},
        {SnapshotKind::import, QStringLiteral("Import")},
    };
    return words.value(kind, kind);
}

std::optional<QString> snapshotKindNamed(const QString& words) {
    const QString wanted = words.simplified();
    for (const QString& kind : snapshotKinds())
        if (wanted.compare(kind, Qt::CaseInsensitive) == 0 ||
            wanted.compare(snapshotKindText(kind), Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

QString snapshotKindWord(const QString& kind) {
    static const QHash<QString, QString> words{
        {SnapshotKind::sendChanges, QStringLiteral("changes")},
        {SnapshotKind::sendSetList, QStringLiteral("setlist")},
        {SnapshotKind::close, QStringLiteral("unsaved")},
    };
    return words.value(kind, kind);
}

QString HistoryStore::defaultPath() {
    return defaultHistoryPath();
}

HistoryStore::HistoryStore()
    : connection_(QStringLiteral("kv-history-") + QUuid::createUuid().toString()) {}

HistoryStore::~HistoryStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        // The log is written back into the file here, not in the middle of a record.
        if (db.isOpen())
            exec(db, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), nullptr);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool HistoryStore::isOpen() const {
    return QSqlDatabase::database(connection_, false).isOpen();
}

namespace {
// The folder made the user's alone; a folder or file another user can change is not written to
// (they could put a file of their own there). Nothing when the place is safe; otherwise why not.
std::optional<QString> placeFault(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!platform::makePrivateFolder(folder))
        return QStringLiteral("The history folder %1 could not be made.")
            .arg(QDir::toNativeSeparators(folder));
    for (const QString& mine : {folder, path})
        if (const auto fault = platform::privateDataFault(mine))
            return QStringLiteral("History is off: %1, so the history there is not used. Make it "
                                  "yours alone (chmod 700 the folder, 600 the file), or move it "
                                  "away and a new one is started.")
                .arg(QDir::toNativeSeparators(*fault));
    return std::nullopt;
}
// Not a database this version can read: kept aside (with its log, whose content belongs to it),
// so a new one can be started. False, with the notice, when it could not be moved.
bool setAside(const QString& path, QString* notice) {
    const QString aside =
        QStringLiteral("%1.%2.unreadable")
            .arg(path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    if (!QFile::rename(path, aside)) {
        *notice = QStringLiteral("History is off: %1 could not be read or moved aside.").arg(path);
        return false;
    }
    *notice = QStringLiteral("The history database could not be read; it was kept as %1 and a "
                             "new one started.")
                  .arg(aside);
    return true;
}
} // namespace

bool HistoryStore::open(const QString& path, QString* notice, int lockWaitMs) {
    path_ = path;
    lockWaitMs_ = lockWaitMs;
    banks_.clear(); // another file's banks
    banksReadTo_ = 0;
    protectDatabase(path); // no patch file is written over it
    if (const auto fault = placeFault(path)) {
        *notice = *fault;
        return false;
    }
    // One program at a time makes the file or sets an unreadable one aside; another that starts
    // meanwhile waits for it, and then finds the file made.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(30 * 1000);
    if (!lock.tryLock(std::max(lockWaitMs, 10 * 1000))) {
        *notice = QStringLiteral("History is off: another program kept %1 busy while it set the "
                                 "history up.")
                      .arg(QDir::toNativeSeparators(path));
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made owner-only before SQLite writes a byte (its log files take the file's mode), and
        // only where there is none: never over a file another program has just made.
        QFile made(path);
        if (made.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            made.close();
        }
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            if (!db.isValid())
                db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
            db.setDatabaseName(path);
            // Opening may wait its while for another program's write; recording waits as asked.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
            QString error;
            bool unreadable = false;
            // A record never waits for the log to be written back into the file: that is done
            // when a program closes its history.
            if (db.open() && prepare(&error, &unreadable) &&
                exec(db, QStringLiteral("PRAGMA wal_autocheckpoint = 0"), &error) &&
                exec(db, QStringLiteral("PRAGMA journal_size_limit = %1").arg(8 * 1024 * 1024),
                     &error) &&
                exec(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(lockWaitMs), &error)) {
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                return true;
            }
            db.close();
            // A locked file, a read-only one or a failing disk: kept as it is, history off.
            if (attempt == 1 || !unreadable || !QFileInfo::exists(path)) {
                *notice = QStringLiteral("History is off: %1 could not be used (%2).")
                              .arg(path, error.isEmpty() ? db.lastError().text() : error);
                return false;
            }
        }
        if (!setAside(path, notice))
            return false;
    }
    return false;
}

void HistoryStore::checkpointWhenDue() {
    if (sinceCheckpoint_ < checkpointRecords_ &&
        QFileInfo(path_ + QStringLiteral("-wal")).size() < checkpointBytes_)
        return;
    // Passive: it writes back what no reader still needs and never waits for one.
    exec(QSqlDatabase::database(connection_, false),
         QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"), nullptr);
    sinceCheckpoint_ = 0;
}

void HistoryStore::setLockWait(int ms) {
    lockWaitMs_ = ms;
    exec(QSqlDatabase::database(connection_, false),
         QStringLiteral("PRAGMA busy_timeout = %1").arg(ms), nullptr);
}

} // namespace kv
