// Keeping banks in the history: each record and each bank once, a snapshot a row.
#include "history/history_store.h"

#include "history/sql_steps.h"

#include "core/bank_compare.h"
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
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

std::optional<qint64> HistoryStore::record(const QString& kind, const QString& place,
                                           const QString& serial, const QStringList& records,
                                           const QDateTime& at, QString* error,
                                           const QString& setList) {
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
    folded_ = false;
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

// What a bank is stored by: its records, in order.
QByteArray bankDigest(const QStringList& records) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    for (const QString& r : records)
        digest.addData(r.toUtf8() + '\0');
    return digest.result();
}

// The bank's number, stored once by its digest.
std::optional<qint64> bankId(const QSqlDatabase& db, const QStringList& records, QString* error) {
    const QByteArray digest = bankDigest(records);
    QSqlQuery findBank(db);
    findBank.prepare(QStringLiteral("SELECT id FROM banks WHERE digest = ?"));
    findBank.addBindValue(digest);
    if (!run(findBank, error))
        return std::nullopt;
    if (findBank.next())
        return findBank.value(0).toLongLong();
    const auto ids = recordIds(db, records, error);
    if (!ids)
        return std::nullopt;
    QSqlQuery addBank(db);
    addBank.prepare(QStringLiteral("INSERT INTO banks (digest, slots) VALUES (?, ?)"));
    addBank.addBindValue(digest);
    addBank.addBindValue(slotsBlob(*ids));
    if (!run(addBank, error))
        return std::nullopt;
    return addBank.lastInsertId().toLongLong();
}
} // namespace

namespace {
// The send whose bank a read of `place` found: the newest snapshot of that place, when it is a
// send of this very bank to the same pedal. 0 when there is none; nothing when it cannot be read.
std::optional<qint64> readBackOf(const QSqlDatabase& db, const QString& place,
                                 const QString& serial, qint64 bank, QString* error) {
    QSqlQuery newest(db);
    newest.prepare(QStringLiteral("SELECT id, kind, serial, bank FROM snapshots WHERE place = "
                                  "coalesce(?, '') ORDER BY id DESC LIMIT 1"));
    newest.addBindValue(place);
    if (!run(newest, error))
        return std::nullopt;
    if (!newest.next())
        return 0;
    const QString kind = newest.value(1).toString();
    const bool sent = kind == SnapshotKind::send || kind == SnapshotKind::sendChanges;
    return sent && newest.value(2).toString() == serial && newest.value(3).toLongLong() == bank
               ? newest.value(0).toLongLong()
               : 0;
}
} // namespace

std::optional<qint64> HistoryStore::insertSnapshot(const QString& kind, const QString& place,
                                                   const QString& serial,
                                                   const QStringList& records, const QDateTime& at,
                                                   QString* error, const QString& setList) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isOpen() || records.size() != patchCount) {
        if (error)
            *error = QStringLiteral("history is off");
        return std::nullopt;
    }
    // The write lock is taken at the start, so a program that finds another writing waits for
    // it (the busy timeout) rather than failing when its read turns into a write.
    if (!exec(db, QStringLiteral("BEGIN IMMEDIATE"), error))
        return std::nullopt;
    const auto fail = [&]() -> std::optional<qint64> {
        exec(db, QStringLiteral("ROLLBACK"), nullptr);
        return std::nullopt;
    };
    const auto bank = bankId(db, records, error);
    if (!bank)
        return fail();
    // A read that finds the pedal holding what was just sent to it (the read-back of a send, or
    // the read before the next one) adds no row: the send's row notes when it was seen there.
    if (kind == SnapshotKind::read) {
        const auto sent = readBackOf(db, place, serial, *bank, error);
        if (!sent)
            return fail();
        if (*sent > 0) {
            QSqlQuery note(db);
            note.prepare(QStringLiteral("UPDATE snapshots SET read_back_at = ? WHERE id = ?"));
            note.addBindValue(at.toMSecsSinceEpoch());
            note.addBindValue(*sent);
            if (!run(note, error) || !exec(db, QStringLiteral("COMMIT"), error))
                return fail();
            folded_ = true;
            return *sent;
        }
    }
    int patches = 0;
    for (const QString& r : records)
        patches += isPlaceholder(r) ? 0 : 1;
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
    ++sinceCheckpoint_;
    if (!checkpointWhenIdle_)
        checkpointWhenDue();
    return number;
}

std::optional<qint64> HistoryStore::keptFrom(const QString& place,
                                             const QStringList& records) const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT s.id FROM snapshots s JOIN banks b ON b.id = s.bank WHERE "
                             "s.place = ? AND b.digest = ? ORDER BY s.id DESC LIMIT 1"));
    q.addBindValue(place);
    q.addBindValue(bankDigest(records));
    if (q.exec() && q.next())
        return q.value(0).toLongLong();
    return std::nullopt;
}

std::optional<qint64> HistoryStore::importFile(const QString& path, QString* reason,
                                               ImportNote* note) {
    ImportNote made;
    const auto bank = readAnyPatchFile(path, reason, &made.converted);
    if (!bank)
        return std::nullopt;
    const QFileInfo info(path);
    // The same bank from the same file is kept once, however often it is imported.
    if (const auto kept = keptFrom(info.absoluteFilePath(), *bank)) {
        made.already = true;
        if (note)
            *note = made;
        return kept;
    }
    QString error;
    const auto number = record(SnapshotKind::import, info.absoluteFilePath(), QString(), *bank,
                               info.lastModified(), &error);
    if (!number)
        *reason = QStringLiteral("%1 was not imported: %2").arg(path, error);
    else if (note)
        *note = made;
    return number;
}

bool HistoryStore::setName(qint64 number, const QString& name, QString* error) {
    QString kept;
    for (const QChar c : name)
        kept += c.isPrint() ? c : QLatin1Char(' ');
    kept = kept.trimmed().left(nameLength);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("UPDATE snapshots SET name = coalesce(?, '') WHERE id = ?"));
    q.addBindValue(kept);
    q.addBindValue(number);
    if (!run(q, error))
        return false;
    if (q.numRowsAffected() != 1) {
        *error = QStringLiteral("there is no snapshot %1").arg(number);
        return false;
    }
    return true;
}

HistoryStore::Kept HistoryStore::keep(const QString& kind, const QString& place,
                                      const QString& serial, const QStringList& records,
                                      const QDateTime& at, const QString& setList) {
    Kept kept;
    if (const auto number = record(kind, place, serial, records, at, &kept.error, setList)) {
        kept.number = *number;
        kept.folded = folded_;
        return kept;
    }
    kept.result = lastFailureWasLock() ? Kept::Result::Skipped : Kept::Result::Off;
    return kept;
}

} // namespace kv
