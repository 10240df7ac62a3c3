#include "history/history_store.h"

#include "core/patch_record.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

namespace kv {

namespace {
bool run(QSqlQuery& q, QString* error) {
    if (q.exec())
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

bool exec(const QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}
} // namespace

QString HistoryStore::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kestova/history.sqlite"));
}

HistoryStore::HistoryStore()
    : connection_(QStringLiteral("kv-history-") + QUuid::createUuid().toString()) {}

HistoryStore::~HistoryStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

bool HistoryStore::isOpen() const {
    return QSqlDatabase::database(connection_, false).isOpen();
}

bool HistoryStore::open(const QString& path, QString* notice, int lockWaitMs) {
    path_ = path;
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *notice =
            QStringLiteral("The history folder %1 could not be made.").arg(info.absolutePath());
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Made owner-only before SQLite writes a byte: its log files take the file's mode.
        if (!QFileInfo::exists(path)) {
            QFile made(path);
            if (made.open(QIODevice::WriteOnly))
                made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
            if (db.open() && prepare(&error, &unreadable) &&
                exec(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(lockWaitMs), &error)) {
                QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                return true;
            }
            db.close();
            if (attempt == 1 || !QFileInfo::exists(path) ||
                error.contains(QLatin1String("locked"))) {
                *notice = QStringLiteral("History is off: %1 could not be used (%2).")
                              .arg(path, error.isEmpty() ? db.lastError().text() : error);
                return false;
            }
        }
        // Not a database this version can read: kept aside, and a new one started.
        const QString aside =
            QStringLiteral("%1.%2.unreadable")
                .arg(path,
                     QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        // Its log goes with it: what it holds belongs to that file.
        QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        if (!QFile::rename(path, aside)) {
            *notice =
                QStringLiteral("History is off: %1 could not be read or moved aside.").arg(path);
            return false;
        }
        *notice = QStringLiteral("The history database could not be read; it was kept as %1 and a "
                                 "new one started.")
                      .arg(aside);
    }
    return false;
}

void HistoryStore::setLockWait(int ms) {
    exec(QSqlDatabase::database(connection_, false),
         QStringLiteral("PRAGMA busy_timeout = %1").arg(ms), nullptr);
}

bool HistoryStore::prepare(QString* error, bool* unreadable) {
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        *error = version.lastError().text();
        // SQLite's own words for a file that is not a database, or a broken one.
        *unreadable = error->contains(QLatin1String("not a database")) ||
                      error->contains(QLatin1String("malformed"));
        return false;
    }
    const int found = version.value(0).toInt();
    version.finish(); // a statement left open holds a read transaction
    QSqlQuery tables(db);
    if (!tables.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !tables.next()) {
        *error = tables.lastError().text();
        return false;
    }
    const bool empty = tables.value(0).toInt() == 0;
    tables.finish();
    if (found > schemaVersion || (!empty && found == 0)) {
        *unreadable = true;
        *error = found > schemaVersion
                     ? QStringLiteral("made by a newer version (schema %1)").arg(found)
                     : QStringLiteral("not a history database");
        return false;
    }
    if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error))
        return false;
    if (found == schemaVersion)
        return true;
    // Schema 1. Later versions migrate from here, one step a version.
    const QStringList schema{
        QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE, "
                       "name TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE banks (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE)"),
        QStringLiteral("CREATE TABLE bank_slots (bank INTEGER NOT NULL, slot INTEGER NOT NULL, "
                       "record INTEGER NOT NULL, PRIMARY KEY (bank, slot)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE snapshots (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, kind "
                       "TEXT NOT NULL, place TEXT NOT NULL, serial TEXT NOT NULL, bank INTEGER NOT "
                       "NULL, patches INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX snapshots_at ON snapshots (at)"),
        QStringLiteral("PRAGMA user_version = 1"),
    };
    for (const QString& sql : schema)
        if (!exec(db, sql, error))
            return false;
    return true;
}

std::optional<qint64> HistoryStore::record(const QString& kind, const QString& place,
                                           const QString& serial, const QStringList& records,
                                           const QDateTime& at, QString* error) {
    QStringList bank = records;
    for (QString& r : bank)
        if (r.isEmpty())
            r = placeholderRecord;
    return keep(kind, place, serial, bank, at, error);
}

std::optional<qint64> HistoryStore::keep(const QString& kind, const QString& place,
                                         const QString& serial, const QStringList& records,
                                         const QDateTime& at, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isOpen() || records.size() != patchCount) {
        if (error)
            *error = QStringLiteral("history is off");
        return std::nullopt;
    }
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return std::nullopt;
    }
    const auto fail = [&]() -> std::optional<qint64> {
        db.rollback();
        return std::nullopt;
    };
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& r : records)
        digest.addData(r.toUtf8() + '\0');
    QSqlQuery findBank(db);
    findBank.prepare(QStringLiteral("SELECT id FROM banks WHERE digest = ?"));
    findBank.addBindValue(digest.result());
    if (!run(findBank, error))
        return fail();
    qint64 bank = 0;
    if (findBank.next()) {
        bank = findBank.value(0).toLongLong();
    } else {
        QSqlQuery addBank(db);
        addBank.prepare(QStringLiteral("INSERT INTO banks (digest) VALUES (?)"));
        addBank.addBindValue(digest.result());
        if (!run(addBank, error))
            return fail();
        bank = addBank.lastInsertId().toLongLong();
        QSqlQuery addRecord(db);
        addRecord.prepare(
            QStringLiteral("INSERT OR IGNORE INTO records (text, name) VALUES (?, ?)"));
        QSqlQuery findRecord(db);
        findRecord.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
        QSqlQuery addSlot(db);
        addSlot.prepare(
            QStringLiteral("INSERT INTO bank_slots (bank, slot, record) VALUES (?, ?, ?)"));
        for (int slot = 0; slot < patchCount; ++slot) {
            addRecord.addBindValue(records.at(slot));
            addRecord.addBindValue(patchName(records.at(slot)));
            findRecord.addBindValue(records.at(slot));
            if (!run(addRecord, error) || !run(findRecord, error) || !findRecord.next())
                return fail();
            addSlot.addBindValue(bank);
            addSlot.addBindValue(slot);
            addSlot.addBindValue(findRecord.value(0));
            if (!run(addSlot, error))
                return fail();
        }
    }
    int patches = 0;
    for (const QString& r : records)
        patches += isPlaceholder(r) ? 0 : 1;
    QSqlQuery add(db);
    add.prepare(QStringLiteral("INSERT INTO snapshots (at, kind, place, serial, bank, patches) "
                               "VALUES (?, ?, coalesce(?, ''), coalesce(?, ''), ?, ?)"));
    add.addBindValue(at.toMSecsSinceEpoch());
    add.addBindValue(kind);
    add.addBindValue(place);
    add.addBindValue(serial);
    add.addBindValue(bank);
    add.addBindValue(patches);
    if (!run(add, error))
        return fail();
    const qint64 number = add.lastInsertId().toLongLong();
    if (!db.commit()) {
        if (error)
            *error = db.lastError().text();
        return fail();
    }
    return number;
}

QList<SnapshotSummary> HistoryStore::list(const QString& serial, const QString& kind) const {
    QList<SnapshotSummary> out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT id, at, kind, place, serial, patches FROM snapshots WHERE "
                             "(coalesce(?, '') = '' OR serial = ?) AND (coalesce(?, '') = '' OR "
                             "kind = ?) ORDER BY at DESC, "
                             "id DESC"));
    q.addBindValue(serial);
    q.addBindValue(serial);
    q.addBindValue(kind);
    q.addBindValue(kind);
    if (!q.exec())
        return out;
    while (q.next())
        out << SnapshotSummary{
            q.value(0).toLongLong(), QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong()),
            q.value(2).toString(),   q.value(3).toString(),
            q.value(4).toString(),   q.value(5).toInt()};
    return out;
}

std::optional<Snapshot> HistoryStore::snapshot(qint64 number) const {
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery head(db);
    head.prepare(QStringLiteral(
        "SELECT id, at, kind, place, serial, patches, bank FROM snapshots WHERE id = ?"));
    head.addBindValue(number);
    if (!head.exec() || !head.next())
        return std::nullopt;
    Snapshot s;
    s.summary = {
        head.value(0).toLongLong(), QDateTime::fromMSecsSinceEpoch(head.value(1).toLongLong()),
        head.value(2).toString(),   head.value(3).toString(),
        head.value(4).toString(),   head.value(5).toInt()};
    QSqlQuery slots_(db);
    slots_.prepare(QStringLiteral("SELECT s.slot, r.text FROM bank_slots s JOIN records r ON "
                                  "r.id = s.record WHERE s.bank = ? ORDER BY s.slot"));
    slots_.addBindValue(head.value(6));
    if (!slots_.exec())
        return std::nullopt;
    s.records = QStringList(patchCount, placeholderRecord);
    while (slots_.next()) {
        const int slot = slots_.value(0).toInt();
        if (slot >= 0 && slot < patchCount)
            s.records[slot] = slots_.value(1).toString();
    }
    return s;
}

QList<NameHit> HistoryStore::search(const QString& text) const {
    QList<NameHit> hits;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral(
        "SELECT n.id, s.slot, r.name FROM records r JOIN bank_slots s ON s.record = r.id JOIN "
        "snapshots n ON n.bank = s.bank WHERE instr(lower(r.name), lower(?)) > 0 ORDER BY n.at "
        "DESC, n.id DESC, s.slot"));
    q.addBindValue(text);
    if (!q.exec())
        return hits;
    while (q.next())
        hits << NameHit{q.value(0).toLongLong(), q.value(1).toInt(), q.value(2).toString()};
    return hits;
}

} // namespace kv
