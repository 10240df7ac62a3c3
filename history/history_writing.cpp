// Keeping banks in the history: each record and each bank once, a snapshot a row.
#include "history/history_store.h"

#include "history/sql_steps.h"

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

namespace kv {

using namespace sql;

// Stores one bank as a snapshot and returns the snapshot's number, or nothing with the reason in
// error when that is given. It prepares the list and the file, and insertSnapshot does the
// writing. Each way out sets lockFailure_, so after a failure keep can tell a file that was busy
// from a history that is off.
std::optional<qint64> HistoryStore::record(const QString& kind, const QString& place,
                                           const QString& serial, const QStringList& records,
                                           const QDateTime& at, QString* error,
                                           const QString& setList) {
    // Works on a copy because empty slots are filled in. An empty slot and a slot holding
    // placeholderRecord then give the same digest, so the two banks are stored as one.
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
        // The connection still belongs to the file that has gone, so it is closed before open
        // makes a new one at the same path. The false keeps the lookup from opening the connection
        // again.
        QSqlDatabase::database(connection_, false).close();
        if (!open(path_, &notice, lockWaitMs_)) {
            if (error)
                *error = notice;
            // A failed reopening is not a lock, even if an earlier call failed on one. Left set,
            // the flag would make keep answer Skipped, and the caller would go on trying.
            lockFailure_ = false;
            return std::nullopt;
        }
    }
    // The reason goes into a local string first: the lock test below needs its text even when the
    // caller passed no error pointer.
    QString why;
    const auto number = insertSnapshot(kind, place, serial, bank, at, &why, setList);
    // SQLite's words for a file another connection holds (SQLITE_BUSY, SQLITE_LOCKED).
    lockFailure_ = !number && why.contains(QLatin1String("locked"));
    if (!number && error)
        *error = why;
    return number;
}

namespace {
// The numbers of the bank's records, each stored once: most of a bank is in the file already.
std::optional<QList<qint64>> recordIds(const QSqlDatabase& db, const QStringList& records,
                                       QString* error) {
    // Both statements are prepared once and run again for each slot. Values are bound by position,
    // and the count starts over after each run.
    QSqlQuery findRecord(db);
    findRecord.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
    QSqlQuery addRecord(db);
    addRecord.prepare(QStringLiteral("INSERT INTO records (text, name) VALUES (?, ?)"));
    QList<qint64> ids(patchCount, 0);
    for (int slot = 0; slot < patchCount; ++slot) {
        findRecord.addBindValue(records.at(slot));
        if (!run(findRecord, error))
            return std::nullopt;
        // This also finds rows added earlier in this loop, so a record that fills slots 3 and 90
        // of a new bank is inserted at slot 3 and found at slot 90.
        if (findRecord.next()) {
            ids[slot] = findRecord.value(0).toLongLong();
        } else {
            // Slots keep 32-bit record numbers; a file numbered past them takes no more.
            QSqlQuery last(db);
            // slotsBlob cuts a number to 32 bits: 4294967296 would be stored as 0, which reads as
            // the placeholder. In an empty table max(id) is null, which converts to 0 and passes.
            if (last.exec(QStringLiteral("SELECT max(id) FROM records")) && last.next() &&
                last.value(0).toLongLong() >= 0xFFFFFFFFLL) {
                if (error)
                    *error = QStringLiteral("the history file numbers no more records");
                return std::nullopt;
            }
            addRecord.addBindValue(records.at(slot));
            addRecord.addBindValue(patchName(records.at(slot)));
            if (!run(addRecord, error))
                return std::nullopt;
            ids[slot] = addRecord.lastInsertId().toLongLong();
        }
        // Ends the SELECT before its next binding, so no open read is left on the connection when
        // the transaction commits.
        findRecord.finish();
    }
    return ids;
}

// The bank's number, stored once by its digest.
std::optional<qint64> bankId(const QSqlDatabase& db, const QStringList& records, QString* error) {
    // The digest covers the records in slot order, so the same records in another order make
    // another bank. The zero byte after each one marks where it ends: "AB", "C" and "A", "BC"
    // would otherwise give the same bytes.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& r : records)
        digest.addData(r.toUtf8() + '\0');
    QSqlQuery findBank(db);
    findBank.prepare(QStringLiteral("SELECT id FROM banks WHERE digest = ?"));
    findBank.addBindValue(digest.result());
    if (!run(findBank, error))
        return std::nullopt;
    // A known bank ends here without a look at its records, so keeping an unchanged bank again
    // costs one query instead of one for each slot.
    if (findBank.next())
        return findBank.value(0).toLongLong();
    const auto ids = recordIds(db, records, error);
    if (!ids)
        return std::nullopt;
    QSqlQuery addBank(db);
    addBank.prepare(QStringLiteral("INSERT INTO banks (digest, slots) VALUES (?, ?)"));
    addBank.addBindValue(digest.result());
    addBank.addBindValue(slotsBlob(*ids));
    if (!run(addBank, error))
        return std::nullopt;
    return addBank.lastInsertId().toLongLong();
}
} // namespace

// Writes the records, the bank and the snapshot row in one transaction, so a failure part way
// leaves none of them behind. The bank comes first because the snapshot row holds its number.
std::optional<qint64> HistoryStore::insertSnapshot(const QString& kind, const QString& place,
                                                   const QString& serial,
                                                   const QStringList& records, const QDateTime& at,
                                                   QString* error, const QString& setList) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The size is checked here because recordIds reads patchCount entries by index without a check
    // of its own.
    if (!db.isOpen() || records.size() != patchCount) {
        if (error)
            *error = QStringLiteral("history is off");
        return std::nullopt;
    }
    // The write lock is taken at the start, so a program that finds another writing waits for
    // it (the busy timeout) rather than failing when its read turns into a write.
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), error))
        return std::nullopt;
    // The rollback gets no error pointer, so the reason of the step that failed is not
    // overwritten.
    const auto fail = [&]() -> std::optional<qint64> {
        exec(db, QStringLiteral("ROLLBACK"), nullptr);
        return std::nullopt;
    };
    const auto bank = bankId(db, records, error);
    if (!bank)
        return fail();
    // Counts the slots that hold something other than a placeholder; the number is stored in the
    // snapshot's own row.
    int patches = 0;
    for (const QString& r : records)
        patches += isPlaceholder(r) ? 0 : 1;
    // A null QString is bound as SQL NULL, and importFile passes one as the serial. The coalesce
    // calls turn it into an empty text.
    QSqlQuery add(db);
    add.prepare(
        QStringLiteral("INSERT INTO snapshots (at, kind, place, serial, bank, patches, set_list) "
                       "VALUES (?, ?, coalesce(?, ''), coalesce(?, ''), ?, ?, coalesce(?, ''))"));
    add.addBindValue(at.toMSecsSinceEpoch());
    add.addBindValue(kind);
    add.addBindValue(place);
    add.addBindValue(serial);
    add.addBindValue(*bank);
    add.addBindValue(patches);
    add.addBindValue(setList);
    if (!run(add, error))
        return fail();
    const qint64 number = add.lastInsertId().toLongLong();
    add.finish();
    if (!exec(db, QStringLiteral("COMMIT"), error))
        return fail();
    // Counted after the commit, so a snapshot rolled back does not bring a checkpoint nearer.
    ++sinceCheckpoint_;
    if (!checkpointWhenIdle_)
        checkpointWhenDue();
    return number;
}

// Reads a bank file and records it under its absolute path. The reason pointer must be valid,
// since it is written without a test when recording fails.
std::optional<qint64> HistoryStore::importFile(const QString& path, QString* reason) {
    const auto bank = readPatchBank(path, reason);
    if (!bank)
        return std::nullopt;
    const QFileInfo info(path);
    QString error;
    // The snapshot carries the file's modification time, not the time of the import. Importing an
    // unchanged file again asks for another snapshot row, but its bank is found by digest and not
    // stored twice.
    const auto number = record(SnapshotKind::import, info.absoluteFilePath(), QString(), *bank,
                               info.lastModified(), &error);
    if (!number)
        *reason = QStringLiteral("%1 was not imported: %2").arg(path, error);
    return number;
}

HistoryStore::Kept HistoryStore::keep(const QString& kind, const QString& place,
                                      const QString& serial, const QStringList& records,
                                      const QDateTime& at, const QString& setList) {
    // On success the result keeps its default, and the number is filled in.
    Kept kept;
    if (const auto number = record(kind, place, serial, records, at, &kept.error, setList)) {
        kept.number = *number;
        return kept;
    }
    // Read straight after record, because the next call overwrites the flag. Skipped means another
    // connection held the file and a later bank may still get in; on Off, keepPendingHistory drops
    // the store.
    kept.result = lastFailureWasLock() ? Kept::Result::Skipped : Kept::Result::Off;
    return kept;
}

} // namespace kv
