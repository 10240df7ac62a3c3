#pragma once

#include "core/paced_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

struct SetListEntry {
    int slot = 0; // a slot of the patch bank
    QString name; // as its Set List row shows it
    // Another patch was pasted over the one the entry was made from: the entry still names the
    // slot, and the user should look at it. Not part of the comparison.
    bool patchReplaced = false;
    // The record the entry was made from, where known; not part of the comparison.
    QString record = QString();
    bool operator==(const SetListEntry& o) const { return slot == o.slot && name == o.name; }
};

// The ordered selection of patches the user builds, with the position remembered by a click on a
// row, above which the next patch is inserted.
class SetList {
  public:
    static constexpr int capacity = 128;

    const QList<SetListEntry>& entries() const { return entries_; }
    int insertIndex() const { return static_cast<int>(entries_.size()); } // the entry count
    bool isEmpty() const { return entries_.isEmpty(); }
    bool isFull() const { return insertIndex() >= capacity; }

    std::optional<int> setListSelection() const { return selection_; }
    void remember(int position) { selection_ = position; }
    void forget() { selection_.reset(); }

    // Appends, or inserts above the remembered position; forgets the position. Returns where the
    // entry went, or nothing when the list is full.
    std::optional<int> add(int slot, const QString& name, const QString& record = QString());
    // Removes the entry at position; forgets the remembered position.
    bool removeAt(int position);
    void rename(int position, const QString& name);
    // A loaded set list replaces everything; a remembered position beyond its end is forgotten.
    void replace(const QList<SetListEntry>& entries);
    // The bank's patches moved (the patch of slot i is now in slotAfter[i]): each entry follows
    // its patch. Its name stays.
    void followPatches(const QList<int>& slotAfter);
    // Another patch was put over these slots (replaced) or the paste was undone: the entries
    // that name them are marked, or no longer.
    void markReplaced(const QList<int>& which, bool replaced);
    // Marked entries whose slot holds the patch they were made from again (a Get brought it
    // back, say) lose the mark; true when any did.
    bool unmarkWhereBack(const QStringList& records);
    // The entry at `position` now names what its slot holds: `name`, the mark gone.
    void renameToPatch(int position, const QString& name);

  private:
    QList<SetListEntry> entries_;
    std::optional<int> selection_;
};

// A patch name made fit for a set list entry: white space that is not a blank (a TAB) becomes a
// blank, any other character a record cannot carry becomes '_'. `replaced` lists the characters
// replaced, each once, in the order met. A name that begins with a word the pedal gives a meaning
// at a line start gets '_' for its first character; `word` is that word.
struct SendableName {
    QString name;
    QString replaced;
    QString word;
};
SendableName sendableName(const QString& patchName);
// Characters as a person can read them in a notice: printable ones as they are, others by code.
QString describeCharacters(const QString& characters);

// Slot numbers as ranges for a notice: "50 to 127", "3, 7 and 10 to 12".
QString slotRangesText(const QList<int>& slotNumbers);
// The same with its noun: "slot 9", "slots 3 to 5 and 9".
QString slotsText(const QList<int>& slotNumbers);

inline const QString SetListFileID = QStringLiteral("KVSetList");
constexpr int firstPatch = 65;
constexpr int setListPauseMs = 100;

QString formatSetListFile(const QList<SetListEntry>& entries);

struct SetListFileContent {
    enum class Status { Ok, WrongId, Malformed, UnsendableName };
    Status status = Status::Ok;
    QString firstLine;        // as read
    std::optional<int> count; // when the count line is a whole number
    QList<SetListEntry> entries;
    int badEntry = -1; // for UnsendableName: the entry, from 0
    QString badName;   // and its name
    QString fault;     // and why the pedal cannot take it
};
SetListFileContent parseSetListFile(const QStringList& lines);
// What the user is told about a file that is not a usable set list file.
inline const QString badSetListFileText =
    QStringLiteral("This file does not contain correct 'Set List' data");
// The same, with the entry that made it unusable where one did.
QString setListFileRefusalText(const SetListFileContent& file);
// All the lines a set list file can use: identifier, count, and a slot and a name per entry.
constexpr int setListFileLines = 2 + 2 * SetList::capacity;

// The set list transfer: each entry as the record of its bank slot renamed and renumbered from
// slot 65, 100 ms apart, then after a further 100 ms the record of slot 127 unchanged.
struct SetListSend {
    enum class Refusal { None, TooManyEntries, NoSlotField, Unsendable };
    Refusal refusal = Refusal::None;
    int entry =
        -1; // the entry refused, for NoSlotField and Unsendable; -1 there: the closing record
    QString fault; // for Unsendable: why the pedal cannot take it
    QList<kv::PacedMessage> messages;
};
SetListSend setListSendMessages(const QStringList& bank, const QList<SetListEntry>& entries);

// What the user is told when the set list cannot be sent; "" when it can.
QString setListRefusalText(const SetListSend& send, const QList<SetListEntry>& entries);
// What the user is told when the send of the set list broke off at message `sent`.
QString setListFailureText(int sent, const QList<SetListEntry>& entries);

} // namespace kv
