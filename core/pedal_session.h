#pragma once

#include "core/bank.h"
#include "core/dump_fetch.h"
#include "core/paced_sender.h"
#include "core/set_list.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class PedalLink;

// How a read of the pedal's bank ended.
struct ReadOutcome {
    bool requested = false; // the request went out
    bool whole = false;     // slots 0 to 127 came, in order
    DumpFetch::End end = DumpFetch::End::Running;
    DumpReceiver dump; // what came, by slot
    QString overrun;   // why it did not end as a dump ends; "" when it did
};

// How a send that decides from a fresh read went: what went on the wire, what was read back,
// and what the front end should say.
struct SendOutcome {
    enum class Result {
        Sent,          // every message written (and read back when asked)
        NothingToSend, // the read showed nothing to send; nothing written
        ReadFailed,    // the read before did not come whole; nothing written
        SendFailed,    // a write failed, or Ctrl+C stopped it, part way
        Refused,       // a record the pedal cannot take would have gone; nothing written
    };
    Result result = Result::NothingToSend;
    QList<int> slotNumbers;       // the bank's slots sent, before any closing record
    QList<PacedMessage> messages; // what was to go on the wire
    PacedResult paced;            // how far it got
    ReadOutcome before, after;    // the reads around it (after: only when read back)
    QString status;               // the status row's line: what was seen, never what was meant
    QString failure;              // an error notice's text; "" when there is none
};

// The flows that decide from what the pedal holds now, once for the librarian and kvtool: every
// rule about what reaches the pedal lives here. A write of ours is decided from a fresh read; the
// closing record a send of some slots ends with (slot 127, which the pedal takes as the end
// of a transfer) is the record the pedal was just read to hold there, so no slot the pedal changed
// is overwritten and no placeholder goes out; what was sent is read back. Runs under the caller's
// busy work: progress goes to the busy state, which the windows show and kvtool prints. The caller
// routes the link's lines to `lineSink()` while a read runs.
class PedalSession {
  public:
    PedalSession(PedalLink& link, Bank& bank);
    Bank& bank() { return bank_; }

    // Keeps a bank in the history: the kind ("read", "send changes", ...) and the records.
    std::function<void(const QString& kind, const QStringList& records)> keep;
    // How long a dump may go quiet before it is taken to have ended.
    int silenceMs = dumpSilenceMs;
    // Checked between records of a read or a send: Ctrl+C in kvtool.
    std::function<bool()> stopRequested;
    // A read's progress line, given what it is for and the records so far.
    std::function<QString(const QString& what, int received)> readProgressText =
        [](const QString& what, int) { return what; };
    // Lines from the pedal while a read runs go here.
    void take(const QString& line);
    bool reading() const { return fetch_ != nullptr; }
    // The records the read under way has had.
    int received() const { return fetch_ ? fetch_->received().received() : 0; }

    // Reads the pedal's bank into the bank model; `what` names it in the progress.
    ReadOutcome read(const QString& what);

    // Reads the pedal, then sends the slots that changed here since it was last seen (the
    // bank model's three-way table), then the closing record, then reads it back when asked.
    SendOutcome sendChanges(bool readBack = true);
    // Reads the pedal, then sends this slot's patch and the closing record, and reads it back.
    // A slot the pedal already holds as it is goes nowhere.
    SendOutcome sendPatch(int slot);
    // Reads the pedal, then takes its record of this slot into the bank (an undoable edit).
    // "" when taken; otherwise why not.
    QString takePatch(int slot);

    // Send to Pedal: the bank's records of slots start..end (all 128 by default), 100 ms apart,
    // as they stand (the pedal's own sequence); not read back (Verify reads). With `keepFirst`
    // the pedal is read first and what it held kept in the history, since the send overwrites
    // it; a read that does not come whole stops it before anything is written (ReadFailed).
    SendOutcome sendAll(int start = 0, int end = maxPatch, bool keepFirst = false);
    // A send of a bank that holds no patch is refused (Refused, with the notice's text).
    static bool refuseEmpty(const Bank& bank, SendOutcome& outcome);

    // The set list's copies to the slots from 65 on, then the closing record. The caller has
    // checked setListSendMessages' refusal and asked the user.
    SendOutcome sendSetList(const QList<SetListEntry>& entries);
    // Reads the pedal and tells whether it holds the bank: the slots that differ (in
    // slotNumbers), or that the read did not come whole. `what` names the read in the progress.
    SendOutcome verify(const QString& what);

    // Compare: a read of the pedal that came beside the caller's events (whole or broken off),
    // taken as what the pedal holds and kept as a comparison. Returns the verdict for the status
    // row: the slots that differ, or that the pedal holds the same patches (and where it holds
    // the set list, or no patch), or how far the read came.
    QString compared(const DumpReceiver& dump, bool whole);

    // What a send of these slots puts on the wire: their records, then the closing record as
    // above. The pedal's slot 127 must be known (a read came before).
    QList<PacedMessage> sendMessages(const QList<int>& slotNumbers) const;
    // Why a read did not come whole, for a notice.
    QString readFailure(const ReadOutcome& read) const;

  private:
    SendOutcome sendSlots(const QList<int>& slotNumbers, const QString& doneText,
                          SendOutcome outcome, bool readBack);
    // Sends the outcome's messages, stopping on request: how far it got and, on a failure, what
    // to say (`failure` words a failed write at message `sent`).
    void sendPacedMessages(SendOutcome& outcome, const std::function<QString(int)>& progressText,
                           const std::function<QString(int sent)>& failure);
    // The read a write of ours decides from: false, with the outcome's failure, when it did not
    // come whole.
    bool readFirst(SendOutcome& outcome);
    PedalLink& link_;
    Bank& bank_;
    DumpFetch* fetch_ = nullptr;
};

} // namespace kv
