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

namespace {
// The columns a snapshot's summary is read from, in the order summaryAt takes them.
const QString summaryColumns =
    QStringLiteral("id, at, kind, place, serial, patches, bank, name, read_back_at");

SnapshotSummary summaryAt(const QSqlQuery& q) {
    SnapshotSummary s{q.value(0).toLongLong(),
                      QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC),
                      q.value(2).toString(),
                      q.value(3).toString(),
                      q.value(4).toString(),
                      q.value(5).toInt(),
                      q.value(6).toLongLong(),
                      q.value(7).toString(),
                      {}};
    if (const qint64 readBack = q.value(8).toLongLong(); readBack != 0)
        s.readBack = QDateTime::fromMSecsSinceEpoch(readBack, Qt::UTC);
    return s;
}

// A LIKE pattern that finds `text` anywhere, its own % and _ taken as letters.
QString containing(const QString& text) {
    QString literal = text;
    literal.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"))
        .replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + literal + QLatin1Char('%');
}
} // namespace

QList<SnapshotSummary> HistoryStore::list(const QString& serial, const QString& kind) const {
    QList<SnapshotSummary> out;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true); // rows read once, not kept twice
    q.prepare(QStringLiteral("SELECT %1 FROM snapshots WHERE (coalesce(?, '') = '' OR serial = ?) "
                             "AND (coalesce(?, '') = '' OR kind = ?) ORDER BY at DESC, id DESC")
                  .arg(summaryColumns));
    q.addBindValue(serial);
    q.addBindValue(serial);
    q.addBindValue(kind);
    q.addBindValue(kind);
    if (!q.exec())
        return out;
    while (q.next())
        out << summaryAt(q);
    return out;
}

qint64 HistoryStore::newestNumber() const {
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    return q.exec(QStringLiteral("SELECT MAX(id) FROM snapshots")) && q.next()
               ? q.value(0).toLongLong()
               : 0;
}

std::optional<Snapshot> HistoryStore::snapshot(qint64 number) const {
    const QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery head(db);
    head.prepare(
        QStringLiteral("SELECT %1, set_list FROM snapshots WHERE id = ?").arg(summaryColumns));
    head.addBindValue(number);
    if (!head.exec() || !head.next())
        return std::nullopt;
    Snapshot s;
    s.summary = summaryAt(head);
    s.setList = head.value(9).toString();
    QSqlQuery bankSlots(db);
    bankSlots.prepare(QStringLiteral("SELECT slots FROM banks WHERE id = ?"));
    bankSlots.addBindValue(s.summary.bank);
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

QList<QPair<qint64, QString>> HistoryStore::namedWith(const QString& text) const {
    QList<QPair<qint64, QString>> named;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, name FROM snapshots WHERE name <> '' AND name LIKE ? "
                             "ESCAPE '\\' ORDER BY at DESC, id DESC"));
    q.addBindValue(containing(text));
    if (q.exec())
        while (q.next())
            named << qMakePair(q.value(0).toLongLong(), q.value(1).toString());
    return named;
}

quint32 HistoryStore::recordNumber(const QString& record) const {
    QSqlQuery find(QSqlDatabase::database(connection_, false));
    find.prepare(QStringLiteral("SELECT id FROM records WHERE text = ?"));
    find.addBindValue(record.isEmpty() ? placeholderRecord : record);
    return find.exec() && find.next() ? static_cast<quint32>(find.value(0).toLongLong()) : 0;
}

const QHash<qint64, QByteArray>& HistoryStore::bankIndex() const {
    QSqlQuery added(QSqlDatabase::database(connection_, false));
    added.setForwardOnly(true);
    added.prepare(QStringLiteral("SELECT id, slots FROM banks WHERE id > ? ORDER BY id"));
    added.addBindValue(banksReadTo_);
    if (added.exec())
        while (added.next()) {
            banksReadTo_ = added.value(0).toLongLong();
            banks_.insert(banksReadTo_, added.value(1).toByteArray());
        }
    return banks_;
}

QList<quint32> HistoryStore::bankRecords(qint64 bank) const {
    const QHash<qint64, QByteArray>& index = bankIndex();
    const auto blob = index.constFind(bank);
    if (blob == index.constEnd())
        return {};
    QList<quint32> ids(patchCount, 0);
    for (int slot = 0; slot < patchCount; ++slot)
        ids[slot] = slotId(*blob, slot);
    return ids;
}

FoundNames HistoryStore::findNames(const QString& text, bool withNames) const {
    FoundNames found;
    // LIKE folds A to Z alone, as lower() does; the text's own wildcards are taken as they are.
    QSqlQuery names(QSqlDatabase::database(connection_, false));
    names.setForwardOnly(true);
    names.prepare(withNames
                      ? QStringLiteral("SELECT id, name FROM records WHERE name LIKE ? ESCAPE '\\'")
                      : QStringLiteral("SELECT id FROM records WHERE name LIKE ? ESCAPE '\\'"));
    names.addBindValue(containing(text));
    if (!names.exec())
        return found;
    while (names.next()) {
        const auto id = static_cast<quint32>(names.value(0).toLongLong());
        found.any = true;
        if (withNames)
            found.names.insert(id, names.value(1).toString());
        if (id >= FoundNames::denseLimit) {
            found.sparse.insert(id);
            continue;
        }
        if (found.dense.size() <= id)
            found.dense.resize(id + 1, false);
        found.dense[id] = true;
    }
    return found;
}

QHash<quint32, QString> HistoryStore::namesOf(const QList<quint32>& records) const {
    QHash<quint32, QString> names;
    if (records.isEmpty())
        return names;
    QStringList numbers;
    for (const quint32 id : records)
        numbers << QString::number(id);
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Record numbers only: nothing from outside is put into the statement.
    if (q.exec(QStringLiteral("SELECT id, name FROM records WHERE id IN (%1)")
                   .arg(numbers.join(QLatin1Char(',')))))
        while (q.next())
            names.insert(static_cast<quint32>(q.value(0).toLongLong()), q.value(1).toString());
    return names;
}

QHash<qint64, int> HistoryStore::banksHolding(const FoundNames& found) const {
    QHash<qint64, int> holding;
    if (found.isEmpty())
        return holding;
    const QHash<qint64, QByteArray>& index = bankIndex();
    for (auto bank = index.constBegin(); bank != index.constEnd(); ++bank) {
        int in = 0;
        for (int slot = 0; slot < patchCount; ++slot)
            in += found.has(slotId(*bank, slot)) ? 1 : 0;
        if (in > 0)
            holding.insert(bank.key(), in);
    }
    return holding;
}

QList<int> HistoryStore::slotsHolding(qint64 bank, const FoundNames& found) const {
    QList<int> in;
    const QList<quint32> ids = bankRecords(bank);
    for (int slot = 0; slot < ids.size(); ++slot)
        if (found.has(ids.at(slot)))
            in << slot;
    return in;
}

QList<SnapshotHits> HistoryStore::searchSnapshots(const QString& text) const {
    QList<SnapshotHits> hits;
    const QHash<qint64, int> holding = banksHolding(findNames(text));
    if (holding.isEmpty())
        return hits;
    QSqlQuery snapshots(QSqlDatabase::database(connection_, false));
    snapshots.setForwardOnly(true);
    if (!snapshots.exec(QStringLiteral("SELECT id, bank FROM snapshots ORDER BY at DESC, id DESC")))
        return hits;
    while (snapshots.next())
        if (const int in = holding.value(snapshots.value(1).toLongLong()); in > 0)
            hits << SnapshotHits{snapshots.value(0).toLongLong(), in};
    return hits;
}

void HistoryStore::forEachHit(const QString& text,
                              const std::function<void(const NameHit&)>& take) const {
    const FoundNames found = findNames(text);
    if (found.isEmpty())
        return;
    // Each snapshot with its bank's slots, read as it comes: nothing is gathered.
    QSqlQuery snapshots(QSqlDatabase::database(connection_, false));
    snapshots.setForwardOnly(true);
    if (!snapshots.exec(QStringLiteral("SELECT s.id, b.slots FROM snapshots s JOIN banks b ON "
                                       "b.id = s.bank ORDER BY s.at DESC, s.id DESC")))
        return;
    while (snapshots.next()) {
        const qint64 number = snapshots.value(0).toLongLong();
        const QByteArray blob = snapshots.value(1).toByteArray();
        for (int slot = 0; slot < patchCount; ++slot)
            if (const quint32 id = slotId(blob, slot); found.has(id))
                take(NameHit{number, slot, found.names.value(id)});
    }
}

QList<NameHit> HistoryStore::search(const QString& text) const {
    QList<NameHit> hits;
    forEachHit(text, [&hits](const NameHit& hit) { hits << hit; });
    return hits;
}

} // namespace kv
