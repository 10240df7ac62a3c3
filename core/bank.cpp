/*
 * Holds a bank of patch records and works out how each one stands against what the pedal was last
 * seen to hold. Operations that can be undone first call beginStep(), which snapshots the bank,
 * and then replace records; undo() and redo() swap those snapshots back in. Records heard from the
 * pedal also go through see(), which stores them and notes whether the bank agrees, while a send
 * erases that knowledge until the next read. standing() derives a slot's state from these fields
 * on demand, and the slot lists and user texts at the end are built on it.
 */
#include "core/bank.h"

#include "core/set_list.h"
#include "core/wording.h"

#include <algorithm>

namespace kv {

Bank::Bank() = default;

// A record stored in slot 5 whose own number is 12 gives 12. A record with no number, or one
// outside 0 to maxPatch, gives the slot it sits in, so the result can index slots_ whenever the
// argument can.
int Bank::landsIn(int slot) const {
    const auto named = patchSlot(records_.at(slot));
    return named && *named >= 0 && *named <= maxPatch ? *named : slot;
}

void Bank::fillFromFile(const QStringList& fileRecords) {
    // The file is the whole bank: slots past its records hold nothing (the placeholder), not
    // what was there before, which would be saved and sent as if the file held it.
    beginStep(QStringLiteral("Load from Disk"));
    const QDateTime now = QDateTime::currentDateTime();
    shown_.clear();
    for (int i = 0; i < patchCount; ++i) {
        // With a file of 3 records, slots 0 to 2 take them and the rest become placeholders;
        // records past patchCount are ignored.
        records_[i] = i < fileRecords.size() ? fileRecords.at(i) : placeholderRecord;
        slots_[static_cast<size_t>(i)].source = SlotSource::File;
        slots_[static_cast<size_t>(i)].changedAt = now;
        if (i < fileRecords.size())
            shown_ << i;
    }
    get_.reset(); // the file is now what the bank holds, whatever a dump left
    // Makes unsavedChanges() false right after a load. Undo does not put kept_ back, so undoing
    // the load counts as unsaved if the records differ.
    kept_ = records_;
    emit changed();
}

// Begins no history step: the new record simply becomes part of the state that the next
// beginStep() or undo() snapshots.
void Bank::setRecord(int slot, const QString& record) {
    if (slot < 0 || slot > maxPatch)
        return;
    take(slot, record, SlotSource::Edit);
    if (!shown_.contains(slot))
        shown_ << slot;
    emit changed();
}

// Checks no range and emits nothing: callers pass a valid slot and signal once their whole change
// is done. kept_, shown_ and the pedal fields are left to them as well.
void Bank::take(int slot, const QString& record, SlotSource source) {
    records_[slot] = record;
    Slot& s = slots_[static_cast<size_t>(slot)];
    s.source = source;
    s.changedAt = QDateTime::currentDateTime();
}

void Bank::startGet() {
    // One step covers the whole dump, so a single Undo takes back all its records. The old records
    // stay in place until their replacements arrive, and a slot the dump never fills keeps what it
    // had.
    beginStep(QStringLiteral("Get from Pedal"));
    get_.emplace();
    shown_.clear();
    emit changed();
}

DumpReceiver::Step Bank::takeGetRecord(const QString& line) {
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch)
        return DumpReceiver::Step::NoSlot;
    // Tested before anything is stored, so a second record for the same slot cannot overwrite the
    // first. An empty entry in get_ means the slot has not arrived yet.
    if (get_ && !get_->records().at(*slot).isEmpty())
        return DumpReceiver::Step::Repeated; // the dump has gone wrong: its fetch ends it
    take(*slot, line, SlotSource::Pedal);
    kept_[*slot] = line;
    shown_ << *slot;
    // Has to follow take(): see() notes agreement only when it finds this record already in the
    // bank.
    see(*slot, line);
    const DumpReceiver::Step step = get_ ? get_->take(line) : DumpReceiver::Step::Stored;
    emit recordArrived(*slot);
    return step;
}

QList<int> Bank::slotsNotReceived() const {
    return get_ ? get_->missingSlots() : QList<int>();
}

void Bank::takeUnaskedRecord(const QString& line) {
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch)
        return;
    take(*slot, line, SlotSource::Pedal);
    kept_[*slot] = line;
    shown_ << *slot;
    see(*slot, line);
    // What the pedal sent is what it holds, not an edit: no Undo or Redo puts an older record
    // back over it (which Send Changes would then send over the pedal's new sound).
    for (Step& step : steps_) {
        step.before[*slot] = line;
        // step.after stays an empty list until the step is undone, and indexing it before then
        // would be out of range.
        if (!step.after.isEmpty())
            step.after[*slot] = line;
    }
    emit changed();
}

bool Bank::takeFromPedal(int slot) {
    const Slot& known = slots_.at(static_cast<size_t>(landsIn(slot)));
    if (!known.pedal)
        return false;
    // Worked out before take(), because landsIn() reads the very record that take() replaces. If
    // slot 5 holds a record numbered 12, the pedal's record 12 goes into bank slot 5 and the
    // agreement is noted on slot 12.
    const int target = landsIn(slot);
    beginStep(QStringLiteral("Take Patch %1 from Pedal").arg(slot));
    take(slot, *known.pedal, SlotSource::Pedal);
    slots_[static_cast<size_t>(target)].agreed = *known.pedal;
    emit changed();
    return true;
}

bool Bank::apply(const BankEdit& edit) {
    if (edit.refusal || edit.records.size() != patchCount)
        return false;
    // The snapshot must precede the loop below. It also puts the new step last in steps_, which is
    // why back() can be given the move and paste details.
    beginStep(edit.what);
    steps_.back().slotAfter = edit.slotAfter;
    steps_.back().overwritten = edit.overwritten;
    for (const int slot : edit.changed) {
        take(slot, edit.records.at(slot), SlotSource::Edit);
        if (!shown_.contains(slot))
            shown_ << slot; // a patch moved where the list had no row gets one
    }
    emit changed();
    if (!edit.overwritten.isEmpty())
        emit patchesReplaced(edit.overwritten, true);
    emit patchesMoved(edit.slotAfter);
    return true;
}

bool Bank::holdsNoPatch() const {
    return std::all_of(records_.cbegin(), records_.cend(),
                       [](const QString& r) { return isPlaceholder(r); });
}

QString Bank::emptyBankText(const QString& action) {
    return QStringLiteral("The bank is empty: every slot holds the placeholder \"Dummy\", so "
                          "there is nothing to %1. Get the patches from the pedal, load a file, "
                          "or Redo.")
        .arg(action);
}

// With three steps and done_ at 2, Undo names steps_[1] and Redo names steps_[2].
QString Bank::undoText() const {
    return canUndo() ? steps_.at(static_cast<size_t>(done_ - 1)).what : QString();
}

QString Bank::redoText() const {
    return canRedo() ? steps_.at(static_cast<size_t>(done_)).what : QString();
}

bool Bank::undo() {
    if (!canUndo())
        return false;
    Step& step = steps_[static_cast<size_t>(--done_)];
    // The after state is saved here, not when the step was made, so it includes whatever changed
    // the bank since. redo() relies on it.
    step.after = records_;
    step.shownAfter = shown_;
    get_.reset(); // a dump's gaps are not those of the bank put back
    restore(step.before, step.shownBefore);
    if (!step.overwritten.isEmpty())
        emit patchesReplaced(step.overwritten, false);
    if (!step.slotAfter.isEmpty()) {
        // Inverts the move, since listeners expect where each patch went. If slotAfter is [1, 2,
        // 0], back becomes [2, 0, 1]: the patch now in slot 1 returns to slot 0. This needs
        // slotAfter to name each slot exactly once.
        QList<int> back(step.slotAfter.size());
        for (int slot = 0; slot < step.slotAfter.size(); ++slot)
            back[step.slotAfter.at(slot)] = slot;
        emit patchesMoved(back);
    }
    return true;
}

bool Bank::redo() {
    if (!canRedo())
        return false;
    const Step& step = steps_.at(static_cast<size_t>(done_++));
    get_.reset();
    restore(step.after, step.shownAfter);
    if (!step.overwritten.isEmpty())
        emit patchesReplaced(step.overwritten, true);
    if (!step.slotAfter.isEmpty())
        emit patchesMoved(step.slotAfter);
    return true;
}

void Bank::kept(const QList<int>& which) {
    for (const int slot : which)
        if (slot >= 0 && slot <= maxPatch)
            kept_[slot] = records_.at(slot);
    emit changed();
}

void Bank::beginStep(const QString& what) {
    steps_.resize(static_cast<size_t>(done_)); // what was undone can no longer be redone
    // Must run before the caller changes records_ or shown_, as it copies both. The empty lists
    // are the after state, filled by undo(), and the move and paste details, filled by apply().
    steps_.push_back(Step{what, records_, {}, shown_, {}, {}, {}});
    ++done_;
}

void Bank::restore(const QStringList& records, const QList<int>& shown) {
    // Slots whose record is the same keep their source and time; the others are marked as edits,
    // even if the record first came from a file or the pedal.
    for (int slot = 0; slot < patchCount; ++slot)
        if (records.at(slot) != records_.at(slot))
            take(slot, records.at(slot), SlotSource::Edit);
    shown_ = shown;
    emit changed();
}

void Bank::see(int pedalSlot, const QString& record) {
    Slot& s = slots_[static_cast<size_t>(pedalSlot)];
    s.pedal = record;
    s.seenAt = QDateTime::currentDateTime();
    for (int row = 0; row < patchCount; ++row) {
        // Agreement is noted only if a bank row holds exactly this record and lands in this slot.
        // Otherwise the older agreed record stays, and standing() uses it to tell which side
        // changed. setListCopy is not touched, so reading a copy back leaves it known as one.
        if (records_.at(row) == record && landsIn(row) == pedalSlot) {
            s.agreed = record;
            break;
        }
    }
}

void Bank::takeRead(const DumpReceiver& read) {
    // An empty entry was not received, so what was seen of that slot earlier stays.
    for (int slot = 0; slot < patchCount; ++slot)
        if (!read.records().at(slot).isEmpty())
            see(slot, read.records().at(slot));
    emit changed();
}

void Bank::forgetPedal(bool samePedal) {
    for (Slot& s : slots_) {
        s.pedal.reset();
        s.seenAt = QDateTime();
        if (!samePedal) {
            s.agreed.reset();
            s.setListCopy.reset();
        }
    }
    emit changed();
}

void Bank::sent(const QList<int>& pedalSlots) {
    for (const int slot : pedalSlots) {
        if (slot < 0 || slot > maxPatch)
            continue;
        // agreed is left in place; see() renews it when the slot is read back and matches.
        slots_[static_cast<size_t>(slot)].pedal.reset();
        slots_[static_cast<size_t>(slot)].setListCopy.reset();
    }
    emit changed();
}

void Bank::setListSent(const QList<PacedMessage>& copies) {
    for (const PacedMessage& copy : copies) {
        const QString record = QString::fromUtf8(copy.bytes);
        const auto slot = patchSlot(record);
        if (!slot || *slot < 0 || *slot > maxPatch)
            continue;
        slots_[static_cast<size_t>(*slot)].pedal.reset();
        slots_[static_cast<size_t>(*slot)].setListCopy = record;
    }
    emit changed();
}

Standing Bank::standing(int slot) const {
    const QString& mine = records_.at(slot);
    if (isPlaceholder(mine))
        return Standing::NoPatch;
    const Slot& there = slots_.at(static_cast<size_t>(landsIn(slot)));
    // Comes before the set list test, so a pedal record equal to the bank's counts as Same even
    // where a copy was sent.
    if (there.pedal && *there.pedal == mine)
        return Standing::Same;
    // The copy counts while the slot is unread or reads back as that copy. Once the pedal shows a
    // different record, the comparisons below decide.
    if (there.setListCopy && (!there.pedal || *there.pedal == *there.setListCopy))
        return Standing::SetListCopy;
    if (!there.pedal)
        return Standing::Unknown;
    if (!there.agreed)
        return Standing::BankChanged; // never seen to agree: the bank's is what the user means
    // With A agreed: bank B and pedal A is BankChanged, bank A and pedal B is PedalChanged, bank B
    // and pedal C is BothChanged. Neither side having changed cannot reach this point, because
    // equal records already returned Same.
    const bool bankChanged = mine != *there.agreed;
    const bool pedalChanged = *there.pedal != *there.agreed;
    return bankChanged && pedalChanged ? Standing::BothChanged
           : pedalChanged              ? Standing::PedalChanged
                                       : Standing::BankChanged;
}

QList<int> Bank::slotsStanding(std::initializer_list<Standing> which) const {
    QList<int> found;
    for (int slot = 0; slot < patchCount; ++slot)
        if (std::find(which.begin(), which.end(), standing(slot)) != which.end())
            found << slot;
    return found;
}

QList<int> Bank::differing() const {
    return slotsStanding({Standing::BankChanged, Standing::PedalChanged, Standing::BothChanged});
}

PedalBank Bank::pedalBank() const {
    // An empty result means nothing is known; otherwise there is one entry per slot, unset where
    // that slot was not seen.
    if (!pedalKnown())
        return PedalBank();
    PedalBank pedal;
    for (const Slot& s : slots_)
        pedal << s.pedal;
    return pedal;
}

bool Bank::pedalKnown() const {
    return std::any_of(slots_.cbegin(), slots_.cend(), [](const Slot& s) { return s.pedal; });
}

QString decideText(const Bank& bank) {
    const QList<int> pedal = bank.slotsStanding({Standing::PedalChanged});
    const QList<int> both = bank.slotsStanding({Standing::BothChanged});
    QStringList parts;
    if (!pedal.isEmpty())
        parts << slotsText(pedal) + QStringLiteral(" changed on the pedal");
    if (!both.isEmpty())
        parts << slotsText(both) + (pedal.isEmpty() ? QStringLiteral(" changed on both sides")
                                                    : QStringLiteral(" on both sides"));
    return parts.join(QStringLiteral(", "));
}

QString verifiedSendText(const QString& what, const Bank& bank, const QList<int>& sentSlots) {
    const QList<int> differ = bank.differing();
    QList<int> unknown = bank.slotsStanding({Standing::Unknown});
    // Only slots of this send count as unverified: with 3 and 7 sent and 7 and 20 unknown, just 7
    // is reported. Differing slots are not narrowed this way and take precedence in the message.
    unknown.removeIf([&sentSlots](int slot) { return !sentSlots.contains(slot); });
    if (!differ.isEmpty())
        return QStringLiteral("%1; %2").arg(what, differText(differ));
    if (!unknown.isEmpty())
        return QStringLiteral("%1; not verified: the pedal did not send back %2.")
            .arg(what, slotsText(unknown));
    return QStringLiteral("%1; the pedal now matches the bank.").arg(what);
}

QString unverifiedSendText(const QString& what, int received) {
    return QStringLiteral("%1; not verified: the pedal sent back %2 of %3 patches.")
        .arg(what)
        .arg(received)
        .arg(patchCount);
}

} // namespace kv
