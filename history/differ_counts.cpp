#include "history/differ_counts.h"

#include "core/patch_record.h"

namespace kv {

qint64 DifferCounts::numberOf(const QString& record) {
    const QString& text = record.isEmpty() ? placeholderRecord : record;
    if (const auto known = numbers_.constFind(text); known != numbers_.constEnd())
        return *known;
    // The records of an evening's edits are few; a table grown past that starts again.
    if (numbers_.size() > 4096)
        numbers_.clear();
    const quint32 number = store_.recordNumber(text);
    const qint64 kept = number == 0 ? -1 : static_cast<qint64>(number);
    numbers_.insert(text, kept);
    return kept;
}

void DifferCounts::compareWith(const QStringList& records) {
    records_ = records;
    QList<qint64> now(patchCount, -1);
    for (int slot = 0; slot < patchCount && slot < records.size(); ++slot)
        now[slot] = numberOf(records.at(slot));
    if (now != now_) {
        now_ = now;
        counts_.clear();
    }
}

void DifferCounts::storeGrew() {
    numbers_.removeIf([](const auto& entry) { return entry.value() < 0; });
    if (placeholder_ < 0)
        placeholder_ = -2;
    if (!records_.isEmpty())
        compareWith(records_);
}

int DifferCounts::of(qint64 bank) {
    if (const auto known = counts_.constFind(bank); known != counts_.constEnd())
        return *known;
    const QList<quint32> stored = store_.bankRecords(bank);
    if (stored.isEmpty())
        return -1;
    if (placeholder_ == -2)
        placeholder_ = numberOf(placeholderRecord);
    int differ = 0;
    for (int slot = 0; slot < patchCount; ++slot) {
        const quint32 id = stored.at(slot);
        // A slot stored as 0 (one a migrated bank lacked) holds the placeholder.
        const qint64 there = id == 0 ? placeholder_ : static_cast<qint64>(id);
        differ += there >= 0 && there == now_.value(slot, -1) ? 0 : 1;
    }
    counts_.insert(bank, differ);
    return differ;
}

} // namespace kv
