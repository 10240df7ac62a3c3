#pragma once

#include "core/paced_message.h"
#include "core/patch_record.h"

#include <QStringList>

#include <optional>

namespace kv {

// The patch upload: the bank's records of slots start..end, each exactly as stored, each followed
// by its 100 ms pause and announced by its "Sending: " trace line.
QList<kv::PacedMessage> patchSendMessages(const QStringList& bank, int start, int end);

constexpr int patchPauseMs = 100;

// What the pedal holds, as last seen in this run: per slot its record, or nothing where it is not
// known. An empty list: nothing is known.
using PedalBank = QList<std::optional<QString>>;

// A slot whose record the pedal cannot take, and why.
struct UnsendableSlot {
    int slot = 0;
    QString fault;
    bool closing = false; // it goes out only as the closing record
};
// Those of `slots` whose records the pedal cannot take, each slot once. The placeholder passes:
// where it is sent at all, it goes out as it stands.
QList<UnsendableSlot> unsendableSlots(const QStringList& bank, const QList<int>& slots);
// The same for what a send of some slots puts on the wire (slotsSendMessages): those slots, then
// slot 127 as the closing record.
QList<UnsendableSlot> unsendableInSend(const QStringList& bank, const QList<int>& slots);
// What the user is told when a send is refused for them: "Slots 9 and 40 hold records the pedal
// cannot take: ..."; "" when there are none.
QString unsendableText(const QList<UnsendableSlot>& unsendable);
// The whole bank, as a whole-bank send sends it.
QList<int> allSlots();

// The records of the given slots (ascending), each followed by its 100 ms pause, then after a
// further 100 ms the record of slot 127 as the closing record, unless it was the last one sent.
QList<kv::PacedMessage> slotsSendMessages(const QStringList& bank, const QList<int>& slots);

// The pedal slots these messages write: each record's field 1, where it names a slot (the
// placeholder names none), once each, in the order sent.
QList<int> landingSlots(const QList<kv::PacedMessage>& messages);

// How long a dump may go quiet before it is taken to have ended (the pedal sends a record every
// few milliseconds).
constexpr int dumpSilenceMs = 5000;

// A dump of the pedal's bank as it arrives: every record is stored in the slot it names. It ends
// with the record of slot 127, and it is whole when 128 records came for slots 0 to 127 in order.
class DumpReceiver {
  public:
    // Repeated: the slot came once already in this dump (nothing stored).
    enum class Step { NoSlot, Stored, Ended, Repeated };

    // Stores a line from the pedal; a line that names no slot of the bank, or a slot that came
    // already, is left alone.
    Step take(const QString& line);

    int received() const { return received_; }
    bool whole() const { return inOrder_ && received_ == kv::patchCount; }
    // By slot, each record with its line feed; "" where none came.
    const QStringList& records() const { return records_; }
    // The slots no record came for, ascending.
    QList<int> missingSlots() const;

  private:
    QStringList records_ = QStringList(kv::patchCount);
    int received_ = 0;
    bool inOrder_ = true;
};

// A send of these slots' records (slotsSendMessages, or the whole bank with allSlots()), told by
// patch, counted from 1, with its slot, which counts from 0 as the list shows it; the closing
// record that may follow is named as such.
// Before message i: "Sending patch 2 of 3 (slot 17)", "Sending the closing record".
QString patchProgressText(const QList<int>& slotNumbers, int index);
// When it broke off at message `sent`: "Sending failed at patch 66 of 128 (slot 65). ..."
QString patchSendFailureText(const QList<int>& slotNumbers, int sent);

// The patches that differ from the pedal, in one wording wherever that is told:
// "2 patches differ from the pedal: slots 120 to 121."
QString differText(const QList<int>& differ);

// "Sent 1 changed patch and the closing record." and the like, for a send of the changes.
QString changesSentText(const QList<int>& slotNumbers);

} // namespace kv
