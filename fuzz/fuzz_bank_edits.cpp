// The bank's edits on any records with any slots: 128 slots after every edit, each record a move,
// swap, paste or restore writes names its slot in field 1, and no edit leaves a record the pedal
// cannot take where the record it came from could be sent.
#include "core/bank_edit.h"
#include "core/patch_record.h"

#include <cstdlib>

namespace {
// `sources`: where each slot's new record came from, by slot (the bank itself for an edit within
// it, a snapshot for a restore, the copy for a paste).
void check(const kv::BankEdit& edit, const QStringList& before, bool slotsRewritten,
           const QStringList& sources) {
    if (edit.records.size() != kv::patchCount)
        std::abort();
    if (edit.refusal) {
        if (edit.records != before || edit.refusal->isEmpty())
            std::abort();
        return;
    }
    for (const int slot : edit.changed) {
        const QString& record = edit.records.at(slot);
        const int from = static_cast<int>(edit.slotAfter.indexOf(slot));
        const QString& source = sources.at(from >= 0 ? from : slot);
        if (kv::recordFault(record) && !kv::recordFault(source))
            std::abort();
        const auto named = kv::patchSlot(record);
        if (slotsRewritten && record.count(QLatin1Char(',')) >= 1 && (!named || *named != slot))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const QStringList lines = QString::fromLatin1(reinterpret_cast<const char*>(data) + 4,
                                                  static_cast<qsizetype>(size - 4))
                                  .split(QLatin1Char('\n'));
    QStringList bank;
    for (int slot = 0; slot < kv::patchCount; ++slot)
        bank << (slot < lines.size() && !lines.at(slot).isEmpty()
                     ? lines.at(slot) + QLatin1Char('\n')
                     : kv::placeholderRecord);
    const int a = data[1] % kv::patchCount;
    const int b = data[2] % kv::patchCount;
    switch (data[0] % 5) {
    case 0:
        check(kv::renamePatch(bank, a, lines.value(kv::patchCount).left(data[3] % 20)), bank, false,
              bank);
        break;
    case 1:
        check(kv::movePatch(bank, a, b), bank, true, bank);
        break;
    case 2:
        check(kv::swapPatches(bank, a, b), bank, true, bank);
        break;
    case 3:
        check(kv::pastePatch(bank, bank.at(a), b), bank, true,
              QStringList(kv::patchCount, bank.at(a)));
        break;
    default: {
        QStringList kept = bank;
        std::rotate(kept.begin(), kept.begin() + a, kept.end());
        check(kv::restoreBank(bank, kept, QStringLiteral("a snapshot")), bank, true, kept);
    }
    }
    return 0;
}
