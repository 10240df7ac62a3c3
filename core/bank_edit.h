#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// One change to the bank's records, as the editor and kvtool make it: rename, move, paste (copy)
// and swap. Every record that changes slot has its field 1 set to that slot, so the pedal stores
// it where the list shows it.
struct BankEdit {
    std::optional<QString> refusal; // why it cannot be made; the records are then unchanged
    QStringList records;            // the bank after the edit
    QString what;                   // for Undo and Redo: "Move of "Lead Boost" to slot 12"
    // Where the patch of each slot went (index: slot before, value: slot after); slots that were
    // overwritten, not moved, keep their own number.
    QList<int> slotAfter;
    QList<int> overwritten; // slots whose patch was replaced by another (a paste)
    QList<int> changed;     // slots whose record is not what it was
};

// The rule of the name editors: plain printable ASCII, no comma, no word the pedal reads at a
// line start, at most 16 characters, not empty. Nothing when the name can be stored.
std::optional<QString> editedNameFault(const QString& name);

// The record with field 0 (its name) or field 1 (its slot) replaced; a record without that field
// (the placeholder) is returned as it is.
QString withName(const QString& record, const QString& name);
QString withSlot(const QString& record, int slot);

// What a slot of the bank holds, for a prompt that asks for a slot: "Slot 12 holds "Lead"."
QString slotHoldsText(const QStringList& bank, int slot);

BankEdit renamePatch(const QStringList& bank, int slot, const QString& name);
// The patch of `from` into `to`; those between shift by one toward the gap.
BankEdit movePatch(const QStringList& bank, int from, int to);
// `record` (a copy of a patch, from this bank or elsewhere) over the patch of `to`.
BankEdit pastePatch(const QStringList& bank, const QString& record, int to);
// The patches of slots `first` to `last`, as one block, to `to`: the block starts there when it
// moves up and ends there when it moves down; those between shift toward the gap.
BankEdit movePatches(const QStringList& bank, int first, int last, int to);
BankEdit swapPatches(const QStringList& bank, int a, int b);

// The patches of a kept bank (128 records, a snapshot of the history) over the bank's. A slot
// the kept bank holds no patch in keeps its own. `from` names the kept bank for Undo.
BankEdit restoreBank(const QStringList& bank, const QStringList& kept, const QString& from);

// The record a patch file dropped on a slot gives: the file's record of that position where it
// holds a patch there, or else its first record.
QString droppedRecord(const QStringList& fileRecords, int slot);

} // namespace kv
