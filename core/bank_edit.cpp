/*
 * Builds each change to a bank as a BankEdit and leaves the bank passed in untouched. An edit
 * function first tests its arguments and returns refused() with the reason if one fails. Otherwise
 * it takes a copy from start(), writes new records into it while reading the old ones from `bank`,
 * and lets noteChanges list what differs. Except for a paste, which tests its record itself, the
 * result then goes through checked(), which can still turn it into a refusal. Callers therefore
 * look at `refusal` before they use the rest.
 */
#include "core/bank_edit.h"

#include <algorithm>

#include "core/patch_record.h"

namespace kv {

namespace {
// Gives the edit that changes nothing: slotAfter maps each slot to itself, {0, 1, 2} for a bank of
// three, so an edit function sets just the entries of patches that move.
BankEdit start(const QStringList& bank) {
    BankEdit edit;
    edit.records = bank;
    for (int slot = 0; slot < bank.size(); ++slot)
        edit.slotAfter << slot;
    return edit;
}

BankEdit refused(const QStringList& bank, const QString& why) {
    BankEdit edit = start(bank);
    edit.refusal = why;
    return edit;
}

std::optional<QString> slotFault(const QStringList& bank, int slot) {
    if (slot < 0 || slot >= bank.size())
        return QStringLiteral("there is no slot %1: slots run from 0 to %2")
            .arg(slot)
            .arg(bank.size() - 1);
    return std::nullopt;
}

std::optional<QString> patchFault(const QStringList& bank, int slot) {
    // The range is tested first because bank.at() below needs a valid index.
    if (const auto fault = slotFault(bank, slot))
        return fault;
    if (isPlaceholder(bank.at(slot)))
        return QStringLiteral("slot %1 holds no patch").arg(slot);
    return std::nullopt;
}

QString quotedName(const QString& record) {
    return QLatin1Char('"') + patchName(record).trimmed() + QLatin1Char('"');
}

// Replaces field `index` of a record; the line end stays.
QString withField(const QString& record, int index, const QString& value) {
    QString body = record;
    // The line feed is set aside so that it does not count as part of the last field, which would
    // lose it when replaced. Index 1 with value "9" turns "Lead,5,1\n" into "Lead,9,1\n". The
    // value must hold no comma, or the fields after it would shift.
    const bool lineFeed = body.endsWith(QLatin1Char('\n'));
    if (lineFeed)
        body.chop(1);
    QStringList fields = body.split(QLatin1Char(','));
    if (fields.size() < 2 || index >= fields.size())
        return record;
    fields[index] = value;
    return fields.join(QLatin1Char(',')) + (lineFeed ? QStringLiteral("\n") : QString());
}

// Call this once the records are final, as checked() relies on the list. It compares content, so a
// slot that got an identical record, such as one placeholder in place of another, is not listed.
void noteChanges(BankEdit& edit, const QStringList& before) {
    for (int slot = 0; slot < before.size(); ++slot)
        if (edit.records.at(slot) != before.at(slot))
            edit.changed << slot;
}

// An edit that changes nothing the user asked for (a record without fields to rewrite), or that
// would leave a record the pedal cannot take where the record it came from could be sent, is
// refused as paste refuses a copy the pedal could not take.
BankEdit checked(BankEdit edit, const QStringList& bank, const QList<int>& asked,
                 const QStringList* sources = nullptr) {
    // Only a rename names slots here. Moves and swaps pass none, because a placeholder has no slot
    // field to rewrite and may rightly stay the same.
    for (const int slot : asked)
        if (!edit.changed.contains(slot))
            return refused(bank, QStringLiteral("the record in slot %1 has no fields to change "
                                                "(it holds no comma)")
                                     .arg(slot));
    for (const int slot : std::as_const(edit.changed)) {
        // Searching slotAfter by value finds the slot the patch came from: after a move from 2 to
        // 5, slotAfter[2] is 5, so the new record of slot 5 is judged against the old one of slot
        // 2.
        const int from = static_cast<int>(edit.slotAfter.indexOf(slot));
        const QString& before = (sources ? *sources : bank).at(from >= 0 ? from : slot);
        const auto fault = recordFault(edit.records.at(slot));
        // A record that already had a fault may still be moved; only a fault that the edit itself
        // brought in refuses it.
        if (fault && !recordFault(before))
            return refused(bank, QStringLiteral("the pedal could not take the record of slot %1 "
                                                "after it: %2")
                                     .arg(slot)
                                     .arg(*fault));
    }
    return edit;
}
} // namespace

std::optional<QString> editedNameFault(const QString& name) {
    // Trimming serves this test alone; blanks around a name are kept and count toward its length.
    if (name.trimmed().isEmpty())
        return QStringLiteral("a name needs at least one character that is not a blank");
    if (name.size() > nameLength)
        return QStringLiteral("a name holds at most %1 characters").arg(nameLength);
    return nameFault(name);
}

QString withName(const QString& record, const QString& name) {
    return withField(record, 0, name);
}

QString withSlot(const QString& record, int slot) {
    return withField(record, 1, QString::number(slot));
}

BankEdit renamePatch(const QStringList& bank, int slot, const QString& name) {
    if (const auto fault = patchFault(bank, slot))
        return refused(bank, *fault);
    if (const auto fault = editedNameFault(name))
        return refused(bank, *fault);
    // Without this test an unchanged name would reach checked() as a slot that did not change, and
    // be refused there for having no comma.
    if (patchName(bank.at(slot)) == name)
        return refused(bank,
                       QStringLiteral("patch %1 is named \"%2\" already").arg(slot).arg(name));
    BankEdit edit = start(bank);
    edit.records[slot] = withName(bank.at(slot), name);
    // Both names go in through one arg() call, so a "%2" inside the old name is not taken for a
    // place to fill.
    edit.what = QStringLiteral("Rename of %1 to \"%2\"").arg(quotedName(bank.at(slot)), name);
    noteChanges(edit, bank);
    return checked(edit, bank, {slot});
}

BankEdit movePatch(const QStringList& bank, int from, int to) {
    if (const auto fault = slotFault(bank, from))
        return refused(bank, *fault);
    if (const auto fault = slotFault(bank, to))
        return refused(bank, *fault);
    if (from == to)
        return refused(bank, QStringLiteral("the patch is in slot %1 already").arg(to));
    BankEdit edit = start(bank);
    const int step = from < to ? 1 : -1;
    // Each slot takes its neighbour's record on the side of `to`. From 2 to 5, slots 2, 3 and 4
    // take the records of 3, 4 and 5, and slot 5 then takes that of 2, which makes slotAfter {0,
    // 1, 5, 2, 3, 4}.
    for (int slot = from; slot != to; slot += step) {
        edit.records[slot] = withSlot(bank.at(slot + step), slot);
        edit.slotAfter[slot + step] = slot;
    }
    edit.records[to] = withSlot(bank.at(from), to);
    edit.slotAfter[from] = to;
    edit.what = QStringLiteral("Move of %1 to slot %2").arg(quotedName(bank.at(from))).arg(to);
    noteChanges(edit, bank);
    return checked(edit, bank, {});
}

QString slotHoldsText(const QStringList& bank, int slot) {
    if (slot < 0 || slot >= bank.size())
        return QStringLiteral("There is no slot %1.").arg(slot);
    if (isPlaceholder(bank.at(slot)))
        return QStringLiteral("Slot %1 holds no patch.").arg(slot);
    return QStringLiteral("Slot %1 holds %2.").arg(slot).arg(quotedName(bank.at(slot)));
}

BankEdit movePatches(const QStringList& bank, int first, int last, int to) {
    if (first == last)
        return movePatch(bank, first, to);
    for (const int slot : {first, last, to})
        if (const auto fault = slotFault(bank, slot))
            return refused(bank, *fault);
    if (first > last)
        return refused(bank, QStringLiteral("slot %1 comes after slot %2").arg(first).arg(last));
    if (to >= first && to <= last)
        return refused(
            bank, QStringLiteral("the patches are in slots %1 to %2 already").arg(first).arg(last));
    const int count = last - first + 1;
    // The slots in their new order: the block taken out and put back where it goes.
    QList<int> order;
    for (int slot = 0; slot < bank.size(); ++slot)
        if (slot < first || slot > last)
            order << slot;
    // Moving down, `to` is where the block ends, so its start lies count - 1 earlier. In a bank of
    // eight, slots 2 to 3 moved to 6 give at = 5 and the order 0, 1, 4, 5, 6, 2, 3, 7.
    const int at = to < first ? to : to - count + 1;
    for (int i = 0; i < count; ++i)
        order.insert(at + i, first + i);
    BankEdit edit = start(bank);
    for (int slot = 0; slot < order.size(); ++slot) {
        const int from = order.at(slot);
        // A slot outside the shifted range keeps its record as it is, even if its slot field names
        // another slot.
        if (from == slot)
            continue;
        edit.records[slot] = withSlot(bank.at(from), slot);
        edit.slotAfter[from] = slot;
    }
    edit.what = QStringLiteral("Move of %1 patches (%2 to %3) to slots %4 to %5")
                    .arg(count)
                    .arg(quotedName(bank.at(first)), quotedName(bank.at(last)))
                    .arg(at)
                    .arg(at + count - 1);
    noteChanges(edit, bank);
    return checked(edit, bank, {});
}

BankEdit pastePatch(const QStringList& bank, const QString& record, int to) {
    if (const auto fault = slotFault(bank, to))
        return refused(bank, *fault);
    if (isPlaceholder(record))
        return refused(bank, QStringLiteral("the copy holds no patch"));
    QString copy = record;
    // The line feed and the slot number are settled before the tests below, so that both see the
    // record exactly as it would be stored.
    if (!copy.endsWith(QLatin1Char('\n')))
        copy += QLatin1Char('\n');
    copy = withSlot(copy, to);
    // Unlike checked(), this also refuses a copy that had the fault before. Nothing moves in a
    // paste, so slotAfter stays as start() made it.
    if (const auto fault = recordFault(copy))
        return refused(bank, QStringLiteral("the pedal could not take the copy: %1").arg(*fault));
    if (copy == bank.at(to))
        return refused(bank, QStringLiteral("slot %1 holds that patch already").arg(to));
    BankEdit edit = start(bank);
    edit.records[to] = copy;
    edit.overwritten << to;
    edit.what = QStringLiteral("Paste of %1 over slot %2").arg(quotedName(copy)).arg(to);
    noteChanges(edit, bank);
    return edit;
}

BankEdit swapPatches(const QStringList& bank, int a, int b) {
    if (const auto fault = slotFault(bank, a))
        return refused(bank, *fault);
    if (const auto fault = slotFault(bank, b))
        return refused(bank, *fault);
    if (a == b)
        return refused(bank, QStringLiteral("a slot cannot be swapped with itself"));
    BankEdit edit = start(bank);
    // Both reads come from `bank`; reading edit.records for the second would put the same patch in
    // both slots.
    edit.records[a] = withSlot(bank.at(b), a);
    edit.records[b] = withSlot(bank.at(a), b);
    edit.slotAfter[a] = b;
    edit.slotAfter[b] = a;
    edit.what = QStringLiteral("Swap of slots %1 and %2").arg(a).arg(b);
    noteChanges(edit, bank);
    return checked(edit, bank, {});
}

BankEdit restoreBank(const QStringList& bank, const QStringList& kept, const QString& from) {
    // The size is tested first, as the loop below reads patchCount records from `kept`. It reads
    // as many from `bank`, which must be that long too.
    if (kept.size() != patchCount ||
        std::all_of(kept.begin(), kept.end(), [](const QString& r) { return isPlaceholder(r); }))
        return refused(bank, QStringLiteral("%1 holds no patch").arg(from));
    BankEdit edit = start(bank);
    for (int slot = 0; slot < patchCount; ++slot) {
        if (isPlaceholder(kept.at(slot)))
            continue;
        const QString record = withSlot(kept.at(slot), slot);
        if (record == bank.at(slot))
            continue;
        edit.records[slot] = record;
        edit.overwritten << slot;
    }
    if (edit.overwritten.isEmpty())
        return refused(bank, QStringLiteral("the bank holds the patches of %1 already").arg(from));
    edit.what = QStringLiteral("Restore of %1").arg(from);
    noteChanges(edit, bank);
    // The new records come from `kept`, so their faults are judged against it and not against the
    // records they replace.
    return checked(edit, bank, {}, &kept);
}

QString droppedRecord(const QStringList& fileRecords, int slot) {
    // value() gives an empty string past the end, so a file with one record dropped on slot 12
    // yields that record. With no records at all the result is empty, and the first record may
    // itself be a placeholder.
    const QString same = fileRecords.value(slot);
    if (!same.isEmpty() && !isPlaceholder(same))
        return same;
    return fileRecords.value(0);
}

} // namespace kv
