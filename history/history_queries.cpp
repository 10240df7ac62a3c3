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
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <vector>

namespace kv {

using namespace sql;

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

quint32 HistoryStore::recordNumber(const QString& record) const {
    QSqlQuery find(QSqlDatabase::database(connection_, false));
    find.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
    find.addBindValue(record.isEmpty() ? placeholderRecord : record);
    return find.exec() && find.next() ? static_cast<quint32>(find.value(0).toLongLong()) : 0;
}

QList<quint32> HistoryStore::bankRecords(qint64 bank) const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("SELECT slots FROM banks WHERE id = ?"));
    q.addBindValue(bank);
    if (!q.exec() || !q.next())
        return {};
    const QByteArray blob = q.value(0).toByteArray();
    QList<quint32> ids(patchCount, 0);
    for (int slot = 0; slot < patchCount; ++slot)
        ids[slot] = slotId(blob, slot);
    return ids;
}

namespace {

// The search's rule: the name holds the text, letters of either case alike. SQLite's lower()
// folds A to Z alone, and so does this.
QString foldedCase(const QString& text) {
    QString folded = text;
    for (QChar& c : folded)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    return folded;
}

// The records whose name holds the text, by number: a bit each up to a few million, and a table
// for numbers past that (a file that was never ours). Their names only when asked for.
struct FoundRecords {
    static constexpr quint32 denseLimit = 1u << 24;
    std::vector<bool> dense;
    QSet<quint32> sparse;
    QHash<quint32, QString> names;
    bool any = false;

    bool has(quint32 id) const {
        return id < denseLimit ? id < dense.size() && dense[id] : sparse.contains(id);
    }
};

std::optional<FoundRecords> findRecords(const QSqlDatabase& db, const QString& text,
                                        bool withNames) {
    QSqlQuery names(db);
    names.setForwardOnly(true);
    names.prepare(withNames ? QStringLiteral("SELECT id, name FROM records WHERE "
                                             "instr(lower(name), lower(?)) > 0")
                            : QStringLiteral("SELECT id FROM records WHERE "
                                             "instr(lower(name), lower(?)) > 0"));
    names.addBindValue(text);
    if (!names.exec())
        return std::nullopt;
    FoundRecords found;
    while (names.next()) {
        const auto id = static_cast<quint32>(names.value(0).toLongLong());
        found.any = true;
        if (withNames)
            found.names.insert(id, names.value(1).toString());
        if (id >= FoundRecords::denseLimit) {
            found.sparse.insert(id);
            continue;
        }
        if (found.dense.size() <= id)
            found.dense.resize(id + 1, false);
        found.dense[id] = true;
    }
    return found;
}

} // namespace

QList<SnapshotHits> HistoryStore::searchSnapshots(const QString& text) const {
    QList<SnapshotHits> hits;
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const auto found = findRecords(db, text, false);
    if (!found || !found->any)
        return hits;
    // How many slots of each bank hold one, then the snapshots of those banks.
    QSqlQuery banks(db);
    banks.setForwardOnly(true);
    if (!banks.exec(QStringLiteral("SELECT id, slots FROM banks")))
        return hits;
    QHash<qint64, int> slotsOf;
    while (banks.next()) {
        const QByteArray blob = banks.value(1).toByteArray();
        int in = 0;
        for (int slot = 0; slot < patchCount; ++slot)
            in += found->has(slotId(blob, slot)) ? 1 : 0;
        if (in > 0)
            slotsOf.insert(banks.value(0).toLongLong(), in);
    }
    QSqlQuery snapshots(db);
    snapshots.setForwardOnly(true);
    if (!snapshots.exec(QStringLiteral("SELECT id, bank FROM snapshots ORDER BY at DESC, id DESC")))
        return hits;
    while (snapshots.next())
        if (const int in = slotsOf.value(snapshots.value(1).toLongLong()); in > 0)
            hits << SnapshotHits{snapshots.value(0).toLongLong(), in};
    return hits;
}

void HistoryStore::forEachHit(const QString& text,
                              const std::function<void(const NameHit&)>& take) const {
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    const auto found = findRecords(db, text, true);
    if (!found || !found->any)
        return;
    // Each snapshot with its bank's slots, read as it comes: nothing is gathered.
    QSqlQuery snapshots(db);
    snapshots.setForwardOnly(true);
    if (!snapshots.exec(QStringLiteral("SELECT s.id, b.slots FROM snapshots s JOIN banks b ON "
                                       "b.id = s.bank ORDER BY s.at DESC, s.id DESC")))
        return;
    while (snapshots.next()) {
        const qint64 number = snapshots.value(0).toLongLong();
        const QByteArray blob = snapshots.value(1).toByteArray();
        for (int slot = 0; slot < patchCount; ++slot)
            if (const quint32 id = slotId(blob, slot); found->has(id))
                take(NameHit{number, slot, found->names.value(id)});
    }
}

QList<NameHit> HistoryStore::search(const QString& text) const {
    QList<NameHit> hits;
    forEachHit(text, [&hits](const NameHit& hit) { hits << hit; });
    return hits;
}

QList<int> HistoryStore::slotsNamed(const QStringList& records, const QString& text) {
    QList<int> named;
    const QString wanted = foldedCase(text);
    for (int slot = 0; slot < records.size(); ++slot)
        if (foldedCase(patchName(records.at(slot))).contains(wanted))
            named << slot;
    return named;
}

} // namespace kv
