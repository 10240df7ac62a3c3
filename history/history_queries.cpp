// Reading the history: the snapshots, one snapshot's bank, the differences, a name search.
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

// Answers questions about the stored history without writing to it, on the store's own connection,
// which is looked up but not opened here. A snapshot points to a bank, and a bank's blob holds one
// record number per slot, so the way from a snapshot to its patches runs through slotId and the
// records table. One query follows that way forwards for a single snapshot, the name search
// follows it backwards, and the comparison stays with banks alone. None of them reports why a
// statement failed.
QList<SnapshotSummary> HistoryStore::list(const QString& serial, const QString& kind) const {
    QList<SnapshotSummary> out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true); // rows read once, not kept twice
    // A null QString is bound as SQL NULL, so coalesce turns it into '' and a default argument
    // switches its filter off as an empty one does. Each filter fills two question marks and is
    // bound twice. The id settles the order of snapshots with the same time.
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

// A missing snapshot or bank row gives nothing, but a missing record costs only its own slot,
// which then holds the placeholder.
std::optional<Snapshot> HistoryStore::snapshot(qint64 number) const {
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery head(db);
    head.prepare(QStringLiteral(
        "SELECT id, at, kind, place, serial, patches, bank, set_list FROM snapshots WHERE id = ?"));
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
    s.setList = head.value(7).toString();
    QSqlQuery bankSlots(db);
    bankSlots.prepare(QStringLiteral("SELECT slots FROM banks WHERE id = ?"));
    bankSlots.addBindValue(head.value(6));
    if (!bankSlots.exec() || !bankSlots.next())
        return std::nullopt;
    const QByteArray blob = bankSlots.value(0).toByteArray();
    // Slots may share a record, so a number can be listed many times yet comes back as one row, in
    // no set order. That is why the texts are keyed by number and then dealt out by slot.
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

// Each text is stored once, so equal numbers mean equal records and no stored text has to be read
// for the comparison. The counts are keyed by bank, which SnapshotSummary::bank refers to.
QHash<qint64, int> HistoryStore::differingSlots(const QStringList& bank) const {
    QHash<qint64, int> counts;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // The bank's records by their numbers here; one the file has never held matches nothing.
    QList<qint64> now(patchCount, -1);
    QSqlQuery find(db);
    find.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
    // Slots past the end of a short bank stay at -1 and count as different: with 100 records
    // given, every stored bank differs in at least 28.
    for (int slot = 0; slot < patchCount && slot < bank.size(); ++slot) {
        find.addBindValue(bank.at(slot).isEmpty() ? placeholderRecord : bank.at(slot));
        if (find.exec() && find.next())
            now[slot] = find.value(0).toLongLong();
        // Ends this read so the same prepared statement can be bound and run for the next slot.
        find.finish();
    }
    QSqlQuery banks(db);
    banks.setForwardOnly(true);
    if (!banks.exec(QStringLiteral("SELECT id, slots FROM banks")))
        return counts;
    while (banks.next()) {
        const QByteArray blob = banks.value(1).toByteArray();
        int differ = 0;
        // Compared as signed 64-bit numbers, -1 equals no quint32; cut to 32 bits it would be
        // 4294967295, which could be a record number.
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
    // instr looks for the text as it stands, so % and _ are ordinary characters here, unlike in
    // LIKE.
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
        // Grows only as far as the highest number found, keeping earlier marks: finding 3 and then
        // 9 gives a size of 10.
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
            // The size is tested before the index, since a bank may hold numbers beyond the last
            // one found. With a size of 10, record 40 is turned down without a lookup in the
            // table.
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
    // Snapshots that share a bank each repeat its hits, in slot order. If snapshot 12 is newer
    // than 7 and their bank matches in slots 4 and 9, the hits are 12/4, 12/9, 7/4, 7/9.
    while (snapshots.next()) {
        const auto in = slotsOf.constFind(snapshots.value(1).toLongLong());
        if (in == slotsOf.constEnd())
            continue;
        for (const auto& [slot, name] : *in)
            hits << NameHit{snapshots.value(0).toLongLong(), slot, name};
    }
    return hits;
}

} // namespace kv
