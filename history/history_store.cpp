#include "history/history_store.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/trace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QtEndian>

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

// A bank's slots as stored: 128 record numbers, four bytes each, least significant first. A
// number 0 (a slot a migrated bank lacked) reads as the placeholder.
QByteArray slotsBlob(const QList<qint64>& ids) {
    QByteArray blob(patchCount * 4, '\0');
    for (int slot = 0; slot < patchCount; ++slot) {
        const auto id = static_cast<quint32>(ids.value(slot));
        for (int b = 0; b < 4; ++b)
            blob[slot * 4 + b] = static_cast<char>((id >> (8 * b)) & 0xff);
    }
    return blob;
}

quint32 slotId(const QByteArray& blob, int slot) {
    if (blob.size() < (slot + 1) * 4)
        return 0;
    return qFromLittleEndian<quint32>(blob.constData() + slot * 4);
}
} // namespace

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

QString HistoryStore::defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kestova/history.sqlite"));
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

bool HistoryStore::open(const QString& path, QString* notice, int lockWaitMs) {
    path_ = path;
    lockWaitMs_ = lockWaitMs;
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
            // A record never waits for the log to be written back into the file: that is done
            // when a program closes its history.
            if (db.open() && prepare(&error, &unreadable) &&
                exec(db, QStringLiteral("PRAGMA wal_autocheckpoint = 0"), &error) &&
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
    lockWaitMs_ = ms;
    exec(QSqlDatabase::database(connection_, false),
         QStringLiteral("PRAGMA busy_timeout = %1").arg(ms), nullptr);
}

bool HistoryStore::prepare(QString* error, bool* unreadable) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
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
    // In WAL mode a commit that is not yet synced is lost only with the machine's power, and
    // the file stays whole; a record then costs no wait on the disk.
    if (!exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), error) ||
        !exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), error))
        return false;
    if (found == schemaVersion)
        return true;
    // A new file gets schema 1, then each step below takes it one version on, as it does an
    // older file. Each step is one transaction.
    if (found == 0) {
        const QStringList schema1{
            QStringLiteral("CREATE TABLE records (id INTEGER PRIMARY KEY, text TEXT NOT NULL "
                           "UNIQUE, name TEXT NOT NULL)"),
            QStringLiteral(
                "CREATE TABLE banks (id INTEGER PRIMARY KEY, digest BLOB NOT NULL UNIQUE)"),
            QStringLiteral("CREATE TABLE bank_slots (bank INTEGER NOT NULL, slot INTEGER NOT "
                           "NULL, record INTEGER NOT NULL, PRIMARY KEY (bank, slot)) WITHOUT "
                           "ROWID"),
            QStringLiteral("CREATE TABLE snapshots (id INTEGER PRIMARY KEY, at INTEGER NOT NULL, "
                           "kind TEXT NOT NULL, place TEXT NOT NULL, serial TEXT NOT NULL, bank "
                           "INTEGER NOT NULL, patches INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX snapshots_at ON snapshots (at)"),
            QStringLiteral("PRAGMA user_version = 1"),
        };
        if (!migrate(schema1, error))
            return false;
    }
    // 1 to 2: a bank's slots in one row (128 record numbers) rather than 128 rows; a tenth of
    // the size, and a search or a comparison reads each bank at once.
    if (found <= 1) {
        if (!db.transaction()) {
            *error = db.lastError().text();
            return false;
        }
        QSqlQuery rows(db);
        rows.setForwardOnly(true);
        QSqlQuery set(db);
        bool done =
            exec(db, QStringLiteral("ALTER TABLE banks ADD COLUMN slots BLOB NOT NULL DEFAULT x''"),
                 error) &&
            set.prepare(QStringLiteral("UPDATE banks SET slots = ? WHERE id = ?")) &&
            rows.exec(
                QStringLiteral("SELECT bank, slot, record FROM bank_slots ORDER BY bank, slot"));
        QList<qint64> ids(patchCount, 0);
        qint64 bank = -1;
        const auto flush = [&] {
            if (bank < 0)
                return true;
            set.addBindValue(slotsBlob(ids));
            set.addBindValue(bank);
            return run(set, error);
        };
        while (done && rows.next()) {
            if (rows.value(0).toLongLong() != bank) {
                done = flush();
                bank = rows.value(0).toLongLong();
                ids.fill(0);
            }
            const int slot = rows.value(1).toInt();
            const qint64 id = rows.value(2).toLongLong();
            if (id < 0 || id > 0xFFFFFFFFLL) { // not one layout 2 can hold: left as it is
                *error =
                    QStringLiteral("record number %1 is too large to move to layout 2").arg(id);
                done = false;
                break;
            }
            if (slot >= 0 && slot < patchCount)
                ids[slot] = id;
        }
        rows.finish();
        done = done && flush() && exec(db, QStringLiteral("DROP TABLE bank_slots"), error) &&
               exec(db, QStringLiteral("PRAGMA user_version = 2"), error);
        if (!done || !db.commit()) {
            if (error->isEmpty())
                *error = db.lastError().text();
            db.rollback();
            return false;
        }
        exec(db, QStringLiteral("VACUUM"), nullptr); // gives back the rows' pages
    }
    return true;
}

bool HistoryStore::migrate(const QStringList& statements, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        *error = db.lastError().text();
        return false;
    }
    for (const QString& sql : statements)
        if (!exec(db, sql, error)) {
            db.rollback();
            return false;
        }
    if (!db.commit()) {
        *error = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

std::optional<qint64> HistoryStore::record(const QString& kind, const QString& place,
                                           const QString& serial, const QStringList& records,
                                           const QDateTime& at, QString* error) {
    QStringList bank = records;
    for (QString& r : bank)
        if (r.isEmpty())
            r = placeholderRecord;
    // A file taken away while it was open (deleted, say) would take every later record with it:
    // a new one is started where it was.
    if (isOpen() && !QFileInfo::exists(path_)) {
        QString notice;
        traceError(
            QStringLiteral("The history file %1 has gone; a new one is started there.").arg(path_));
        QSqlDatabase::database(connection_, false).close();
        if (!open(path_, &notice, lockWaitMs_)) {
            if (error)
                *error = notice;
            lockFailure_ = false;
            return std::nullopt;
        }
    }
    QString why;
    const auto number = keep(kind, place, serial, bank, at, &why);
    // SQLite's words for a file another connection holds (SQLITE_BUSY, SQLITE_LOCKED).
    lockFailure_ = !number && why.contains(QLatin1String("locked"));
    if (!number && error)
        *error = why;
    return number;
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
        // Each record once: most of a bank is in the file already.
        QSqlQuery findRecord(db);
        findRecord.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
        QSqlQuery addRecord(db);
        addRecord.prepare(QStringLiteral("INSERT INTO records (text, name) VALUES (?, ?)"));
        QList<qint64> ids(patchCount, 0);
        for (int slot = 0; slot < patchCount; ++slot) {
            findRecord.addBindValue(records.at(slot));
            if (!run(findRecord, error))
                return fail();
            if (findRecord.next()) {
                ids[slot] = findRecord.value(0).toLongLong();
            } else {
                // Slots keep 32-bit record numbers; a file numbered past them takes no more.
                QSqlQuery last(db);
                if (last.exec(QStringLiteral("SELECT max(id) FROM records")) && last.next() &&
                    last.value(0).toLongLong() >= 0xFFFFFFFFLL) {
                    if (error)
                        *error = QStringLiteral("the history file numbers no more records");
                    return fail();
                }
                addRecord.addBindValue(records.at(slot));
                addRecord.addBindValue(patchName(records.at(slot)));
                if (!run(addRecord, error))
                    return fail();
                ids[slot] = addRecord.lastInsertId().toLongLong();
            }
            findRecord.finish();
        }
        QSqlQuery addBank(db);
        addBank.prepare(QStringLiteral("INSERT INTO banks (digest, slots) VALUES (?, ?)"));
        addBank.addBindValue(digest.result());
        addBank.addBindValue(slotsBlob(ids));
        if (!run(addBank, error))
            return fail();
        bank = addBank.lastInsertId().toLongLong();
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

std::optional<qint64> HistoryStore::importFile(const QString& path, QString* reason) {
    const auto bank = readPatchBank(path, reason);
    if (!bank)
        return std::nullopt;
    const QFileInfo info(path);
    QString error;
    const auto number = record(SnapshotKind::import, info.absoluteFilePath(), QString(), *bank,
                               info.lastModified(), &error);
    if (!number)
        *reason = QStringLiteral("%1 was not imported: %2").arg(path, error);
    return number;
}

QList<SnapshotSummary> HistoryStore::list(const QString& serial, const QString& kind) const {
    QList<SnapshotSummary> out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true); // rows read once, not kept twice
    q.prepare(
        QStringLiteral("SELECT id, at, kind, place, serial, patches, bank FROM snapshots WHERE "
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
        out << SnapshotSummary{q.value(0).toLongLong(),
                               QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC),
                               q.value(2).toString(),
                               q.value(3).toString(),
                               q.value(4).toString(),
                               q.value(5).toInt(),
                               q.value(6).toLongLong()};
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
    s.summary = {head.value(0).toLongLong(),
                 QDateTime::fromMSecsSinceEpoch(head.value(1).toLongLong(), Qt::UTC),
                 head.value(2).toString(),
                 head.value(3).toString(),
                 head.value(4).toString(),
                 head.value(5).toInt(),
                 head.value(6).toLongLong()};
    QSqlQuery bankSlots(db);
    bankSlots.prepare(QStringLiteral("SELECT slots FROM banks WHERE id = ?"));
    bankSlots.addBindValue(head.value(6));
    if (!bankSlots.exec() || !bankSlots.next())
        return std::nullopt;
    const QByteArray blob = bankSlots.value(0).toByteArray();
    QStringList numbers;
    for (int slot = 0; slot < patchCount; ++slot)
        numbers << QString::number(slotId(blob, slot));
    QSqlQuery texts(db);
    // Record numbers only: nothing from outside is put into the statement.
    if (!texts.exec(QStringLiteral("SELECT id, text FROM records WHERE id IN (%1)")
                        .arg(numbers.join(QLatin1Char(',')))))
        return std::nullopt;
    QHash<quint32, QString> byId;
    while (texts.next())
        byId.insert(static_cast<quint32>(texts.value(0).toLongLong()), texts.value(1).toString());
    s.records = QStringList(patchCount, placeholderRecord);
    for (int slot = 0; slot < patchCount; ++slot)
        s.records[slot] = byId.value(slotId(blob, slot), placeholderRecord);
    return s;
}

QHash<qint64, int> HistoryStore::differingSlots(const QStringList& bank) const {
    QHash<qint64, int> counts;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The bank's records by their numbers here; one the file has never held matches nothing.
    QList<qint64> now(patchCount, -1);
    QSqlQuery find(db);
    find.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
    for (int slot = 0; slot < patchCount && slot < bank.size(); ++slot) {
        find.addBindValue(bank.at(slot).isEmpty() ? placeholderRecord : bank.at(slot));
        if (find.exec() && find.next())
            now[slot] = find.value(0).toLongLong();
        find.finish();
    }
    QSqlQuery banks(db);
    banks.setForwardOnly(true);
    if (!banks.exec(QStringLiteral("SELECT id, slots FROM banks")))
        return counts;
    while (banks.next()) {
        const QByteArray blob = banks.value(1).toByteArray();
        int differ = 0;
        for (int slot = 0; slot < patchCount; ++slot)
            differ += static_cast<qint64>(slotId(blob, slot)) == now.at(slot) ? 0 : 1;
        counts.insert(banks.value(0).toLongLong(), differ);
    }
    return counts;
}

QList<NameHit> HistoryStore::search(const QString& text) const {
    QList<NameHit> hits;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The names first (each stored once), then the banks that hold one, then their snapshots.
    QSqlQuery names(db);
    names.setForwardOnly(true);
    names.prepare(
        QStringLiteral("SELECT id, name FROM records WHERE instr(lower(name), lower(?)) > 0"));
    names.addBindValue(text);
    if (!names.exec())
        return hits;
    QHash<quint32, QString> found;
    // By record number, so a bank's 128 slots are looked up fast; numbers past a few million
    // (a file that was never ours) are looked up in the table alone.
    constexpr quint32 denseLimit = 1u << 24;
    std::vector<bool> isFound;
    while (names.next()) {
        const auto id = static_cast<quint32>(names.value(0).toLongLong());
        found.insert(id, names.value(1).toString());
        if (id >= denseLimit)
            continue;
        if (isFound.size() <= id)
            isFound.resize(id + 1, false);
        isFound[id] = true;
    }
    if (found.isEmpty())
        return hits;
    QSqlQuery banks(db);
    banks.setForwardOnly(true);
    if (!banks.exec(QStringLiteral("SELECT id, slots FROM banks")))
        return hits;
    QHash<qint64, QList<QPair<int, QString>>> slotsOf; // bank: its slots with a name found
    while (banks.next()) {
        const QByteArray blob = banks.value(1).toByteArray();
        QList<QPair<int, QString>> in;
        for (int slot = 0; slot < patchCount; ++slot) {
            const quint32 id = slotId(blob, slot);
            if (id < denseLimit ? id < isFound.size() && isFound[id] : found.contains(id))
                in.append({slot, found.value(id)});
        }
        if (!in.isEmpty())
            slotsOf.insert(banks.value(0).toLongLong(), in);
    }
    QSqlQuery snapshots(db);
    snapshots.setForwardOnly(true);
    if (!snapshots.exec(QStringLiteral("SELECT id, bank FROM snapshots ORDER BY at DESC, id DESC")))
        return hits;
    while (snapshots.next()) {
        const auto in = slotsOf.constFind(snapshots.value(1).toLongLong());
        if (in == slotsOf.constEnd())
            continue;
        for (const auto& [slot, name] : *in)
            hits << NameHit{snapshots.value(0).toLongLong(), slot, name};
    }
    return hits;
}

HistoryStore::Kept HistoryStore::keep(const QString& kind, const QString& place,
                                      const QString& serial, const QStringList& records,
                                      const QDateTime& at) {
    Kept kept;
    if (const auto number = record(kind, place, serial, records, at, &kept.error)) {
        kept.number = *number;
        return kept;
    }
    kept.result = lastFailureWasLock() ? Kept::Result::Skipped : Kept::Result::Off;
    return kept;
}

} // namespace kv
