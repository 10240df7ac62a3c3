#pragma once

#include "core/bank_edit.h"
#include "core/dump_fetch.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <optional>

namespace kv {

// Where a slot's record came from.
enum class SlotSource { Start, File, Pedal, Edit };

// A bank slot against the pedal, as far as the pedal was seen. The slot compared is the one its
// record lands in on the pedal (its field 1).
enum class Standing {
    Unknown,      // the pedal's record there was not seen since it last could have changed
    Same,         // the pedal holds this record
    NoPatch,      // the bank holds the placeholder: nothing the pedal could keep
    SetListCopy,  // the pedal holds a set list copy there: not a change to send
    BankChanged,  // differs, and only the bank changed since the two were last seen to agree (or
                  // they never were): a change to send
    PedalChanged, // differs, and only the pedal changed since: the user decides
    BothChanged,  // differs, and both changed since: the user decides
};

// What the librarian and kvtool know: the bank's 128 records, where each came from and when, and
// what the pedal was seen to hold, slot by slot and since when. Nothing about the pedal is
// assumed: a send leaves the slots it wrote unknown until they are read back.
class Bank : public QObject {
    Q_OBJECT
  public:
    struct Slot {
        SlotSource source = SlotSource::Start;
        QDateTime changedAt;
        std::optional<QString> pedal; // the pedal's record, as last seen
        QDateTime seenAt;
        std::optional<QString> agreed;      // the record both were last seen to hold
        std::optional<QString> setListCopy; // the copy a set list send wrote there
    };

    Bank();

    // The records by slot, each with its line feed.
    const QStringList& records() const { return records_; }
    const QString& record(int slot) const { return records_.at(slot); }
    const Slot& slot(int slot) const { return slots_.at(static_cast<size_t>(slot)); }
    // The pedal slot the record of `slot` lands in: its field 1, or `slot` where it names none.
    int landsIn(int slot) const;

    // The slots the Patches list shows, in the order they came: a loaded file's records, or the
    // records of a Get as they arrived and those the pedal sent unasked after.
    const QList<int>& shown() const { return shown_; }

    // Load from Disk: the file's records from slot 0 on, the placeholder after them.
    void fillFromFile(const QStringList& fileRecords);
    // An edit: a new record for one slot of the bank.
    void setRecord(int slot, const QString& record);

    // An edit the user made (rename, move, paste, swap): false, and nothing changes, when it was
    // refused. Every change of the bank's records from here, Load from Disk, Get from Pedal and
    // Take Patch from Pedal can be undone and redone, for the life of the bank. What the pedal
    // was seen to hold stays as seen.
    bool apply(const BankEdit& edit);
    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < static_cast<int>(steps_.size()); }
    // What Undo and Redo would undo or redo, in words: "Move of "Lead Boost" to slot 12".
    QString undoText() const;
    QString redoText() const;
    bool undo();
    bool redo();

    // Every slot holds the placeholder: there is no patch to save or send (an Undo past the first
    // Get or Load leaves such a bank).
    bool holdsNoPatch() const;
    // What the user is told when such a bank would be saved ("save") or sent ("send").
    static QString emptyBankText(const QString& action);

    // The bank holds changes that were neither saved nor sent (nor loaded or got as they are).
    bool unsavedChanges() const { return records_ != kept_; }
    // Saved to disk, or sent whole: what the bank holds now is kept.
    void kept() {
        kept_ = records_;
        emit changed();
    }
    // Sent: the records of these slots are kept.
    void kept(const QList<int>& which);
    // Get from Pedal: a new dump into the bank.
    void startGet();
    // A record of the dump: into the slot it names, and seen on the pedal. It says so with
    // recordArrived alone; `changed` follows once, when the Get ends (getEnded).
    DumpReceiver::Step takeGetRecord(const QString& line);
    // The Get is over, whole or not: everything that follows the bank looks again.
    void getEnded() { emit changed(); }
    // The slots the last Get did not fill; empty after a whole dump or a loaded file.
    QList<int> slotsNotReceived() const;
    // A record the pedal sent unasked: the bank takes it, and the pedal holds it.
    void takeUnaskedRecord(const QString& line);
    // Take Patch N from Pedal: the pedal's record of that slot into the bank.
    bool takeFromPedal(int slot);

    // A read of the pedal (Compare, the reads around a send, kvtool): what came was seen.
    void takeRead(const DumpReceiver& read);
    // What the pedal holds is no longer known: the link was lost or another port picked. For the
    // same pedal, what the two were last seen to agree on stays, so a change made on the pedal
    // meanwhile is told from one made here; for another pedal that goes too.
    void forgetPedal(bool samePedal = false);
    // After a send of these slots: what the pedal holds there is not known until read back, and
    // a set list copy there is gone.
    void sent(const QList<int>& pedalSlots);
    // After a set list send: the copies that went out, each to the slot it names. Such a slot
    // stands as a set list copy while the pedal is not seen to hold anything else there.
    void setListSent(const QList<PacedMessage>& copies);

    Standing standing(int slot) const;
    // The slots, ascending, whose standing is one of `which`.
    QList<int> slotsStanding(std::initializer_list<Standing> which) const;
    // A send of the changes sends these: BankChanged.
    QList<int> changes() const { return slotsStanding({Standing::BankChanged}); }
    // Known to differ, whatever the reason, less placeholders and set list copies.
    QList<int> differing() const;
    // What the pedal holds as far as seen, by pedal slot; empty when nothing is known.
    PedalBank pedalBank() const;
    bool pedalKnown() const;

  signals:
    void changed();
    // A record of a Get came into `slot`, shown as the last row; nothing else changed.
    void recordArrived(int slot);
    // An edit, its undo or its redo moved patches: the patch of slot i is now in slotAfter[i].
    void patchesMoved(const QList<int>& slotAfter);
    // A paste put another patch over these slots (replaced), or its undo put the patch back.
    void patchesReplaced(const QList<int>& which, bool replaced);

  private:
    void see(int pedalSlot, const QString& record);
    void take(int slot, const QString& record, SlotSource source);
    // A step of the undo history: the bank before and, once undone, after it.
    struct Step {
        QString what;
        QStringList before, after;
        QList<int> shownBefore, shownAfter;
        QList<int> slotAfter;   // for a move or swap
        QList<int> overwritten; // for a paste
    };
    void beginStep(const QString& what);
    void restore(const QStringList& records, const QList<int>& shown);
    std::vector<Step> steps_;
    int done_ = 0; // steps_[0, done_) are done; the rest were undone and can be redone
    QStringList kept_ = QStringList(patchCount, placeholderRecord);
    QStringList records_ = QStringList(patchCount, placeholderRecord);
    QList<int> shown_;
    std::vector<Slot> slots_ = std::vector<Slot>(patchCount);
    std::optional<DumpReceiver> get_;
};

// The slots the user decides, in words: "slot 10 changed on the pedal, slot 11 on both sides";
// "" when there are none.
QString decideText(const Bank& bank);

// What the user is told after a send that was read back: "Sent 1 changed patch; the pedal now
// matches the bank." or the slots that still differ; `what` says what was sent.
QString verifiedSendText(const QString& what, const Bank& bank, const QList<int>& sentSlots);
// The same when the read back did not come whole.
QString unverifiedSendText(const QString& what, int received);

} // namespace kv
