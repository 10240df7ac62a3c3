// The Patches group's buttons (the bank to and from disk, Get from Pedal and the whole-bank send),
// Send Set List, and what follows the pedal's connection.

#include "librarian/patch_flows.h"

#include "common/prompts.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/port_list.h"
#include "core/set_list.h"
#include "core/snapshot_kind.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wording.h"
#include "librarian/history_keeper.h"
#include "librarian/set_list_pane.h"
#include "librarian/status_row.h"

namespace kv {

// Hooks the session's two callbacks up to this object. The device is asked for when the session
// calls keep, not here, so the snapshot is filed under the port in use at that moment. The
// progress callback drops the session's number because readProgressText finds the count itself.
PatchFlows::PatchFlows(PedalLink& link, Bank& bank, Prompts& prompts, StatusRow& status,
                       HistoryKeeper& history, QWidget* window)
    : QObject(window), link_(link), bank_(bank), prompts_(prompts), status_(status),
      history_(history), window_(window) {
    session.keep = [this](const QString& kind, const QStringList& records) {
        keepBank(kind, link_.device(), records);
    };
    session.readProgressText = [this](const QString& what, int) { return readProgressText(what); };
}

PatchFlows::~PatchFlows() = default;

// Must run before a click can reach the flows: both pointers start out null, and sendSetListClick
// uses setList_ without a check. The panes are not owned here.
void PatchFlows::setPanes(PatchesPane* patches, SetListPane* setList) {
    patches_ = patches;
    setList_ = setList;
}

// Save, Load and the session's own reads all reach the history through here. The place is a file
// path for the first two and a device for the pedal.
void PatchFlows::keepBank(const QString& kind, const QString& place, const QStringList& records) {
    history_.keep(kind, place, records);
}

// Matches the exact device last connected, so a file path given as the place yields an empty
// string.
QString PatchFlows::pedalSerialAt(const QString& place) const {
    return place == pedalDevice_ ? pedalSerial_ : QString();
}

// Decides whether the pedal now connected is the one seen before, and so whether the bank may keep
// what it knows of it. The remembered device and serial change only on a connect, so after a loss
// they are still there to compare with the next one.
void PatchFlows::connectionChanged(bool isConnected) {
    // Another port, or the same one after a failure: what the pedal holds is not known until
    // read. The same pedal keeps what it was seen to agree on.
    const QString device = link_.device();
    const QString serial = portSerialNumber(device);
    // Serial numbers decide when either side has one: a remembered "A" against a new "A" is the
    // same pedal even on another port, while "A" against an empty serial is not. The port is
    // compared only when both serials are empty. Before the first connection pedalDevice_ is
    // empty, so nothing counts as the same. This must be worked out before the two members are
    // overwritten below.
    const bool samePedal = !pedalDevice_.isEmpty() && (serial.isEmpty() && pedalSerial_.isEmpty()
                                                           ? isSamePort(pedalDevice_, device)
                                                           : serial == pedalSerial_);
    bank_.forgetPedal(!isConnected || samePedal);
    if (isConnected) {
        pedalDevice_ = device;
        pedalSerial_ = serial;
    }
    showPedalStatus(QString());
    if (isConnected && transferInProgress)
        dropDump(); // a dump from the previous pick will never finish on this port
}

bool PatchFlows::portLost() {
    if (!transferInProgress)
        return false;
    // The dump cannot finish on a port that has gone; the records that came are kept. A transfer
    // that is running reports the failure itself when its write fails.
    const int received = receivedSoFar();
    // The count is taken before this call, so the notice does not depend on what is left of the
    // fetch afterwards. The dump is dropped even when a running transfer makes the method return
    // false.
    dropDump();
    if (Busy::instance().isBusy())
        return false;
    prompts_.popupError(QStringLiteral("The connection to the pedal was lost after %1 of %2 "
                                       "patches.\nCheck the cable, choose the serial port again "
                                       "and try 'Get from Pedal' again.")
                            .arg(received)
                            .arg(patchCount));
    return true;
}

// Each check may end the save before anything has changed. The bank is marked as kept and the
// history gets its copy only after the file has been written, so a cancelled dialog or a failed
// write leaves the unsaved state as it was.
void PatchFlows::savePatchesClick() {
    trace(QStringLiteral("Save Patches to Computer"));
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to save!"));
        return;
    }
    if (bank_.holdsNoPatch()) {
        prompts_.popupInfo(Bank::emptyBankText(QStringLiteral("save")));
        return;
    }
    if (!confirmMixedBank(QStringLiteral("Save them to disk anyway?")))
        return;
    const auto path = chooseSaveFile(prompts_, textFileFilter);
    if (!path)
        return;
    if (!writeTextFileOrTell(prompts_, *path, formatPatchFile(bank_.records()),
                             QStringLiteral("The patches")))
        return;
    bank_.kept();
    keepBank(SnapshotKind::save, *path, bank_.records());
    // The path is filled in last, so a '%' followed by a digit in a file name is not taken for a
    // place marker.
    status_.say(QStringLiteral("Saved the %1 patches to %2.").arg(patchCount).arg(*path));
}

// The file is read and parsed in full before the bank is touched, so a cancelled dialog or an
// unusable file leaves the current patches in place.
void PatchFlows::loadPatchesClick() {
    trace(QStringLiteral("Load Patches from Computer"));
    if (refuseWhileReceiving())
        return;
    QString chosen;
    const auto lines = openTextFile(prompts_, QStringLiteral("Select a Patch file to open"),
                                    textFileFilter, patchFileLines, &chosen);
    if (!lines)
        return;
    const PatchFileContent file = parsePatchFile(*lines);
    if (!lines->isEmpty())
        trace(file.firstLine);
    if (file.count)
        trace(QString::number(*file.count));
    if (file.status != PatchFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable patch file"));
        prompts_.popupError(badPatchFileText);
        return;
    }
    bank_.fillFromFile(file.records);
    keepBank(SnapshotKind::load, chosen, bank_.records());
    patchesLoaded = true;
    // Records the pedal cannot take do not stop the load; they are only named in the status row.
    // The refusal comes later, when sendPatchesClick checks every slot.
    const QList<UnsendableSlot> unsendable = unsendableSlots(bank_.records(), allSlots());
    QList<int> marked;
    for (const UnsendableSlot& u : unsendable)
        marked << u.slot;
    showPedalStatus(
        marked.isEmpty()
            ? QString()
            : (marked.size() == 1
                   ? QStringLiteral("Slot %1 holds a record the pedal cannot take; it is marked.")
                   : QStringLiteral(
                         "Slots %1 hold records the pedal cannot take; they are marked."))
                  .arg(slotRangesText(marked)));
}

void PatchFlows::getPatchesClick() {
    trace(QStringLiteral("Get Patches from Pedal"));
    getPatches();
}

// A second request while a dump is coming in is ignored without a notice. The bank is told of the
// Get only once startFetch has succeeded, so a request that fails leaves patchesLoaded and the
// bank's account of missing slots alone.
void PatchFlows::getPatches() {
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    if (!startFetch(FetchFor::Get)) {
        // No request reached the pedal, so no dump will come: don't leave Get from Pedal dead.
        prompts_.popupError(QStringLiteral("The request could not be sent to the pedal.\n"
                                           "Check the connection and try 'Get from Pedal' again."));
        return;
    }
    // Set when the request is out, not when the dump is complete. A bank that is only partly
    // filled can therefore be saved or sent, and confirmMixedBank is what asks the user first.
    patchesLoaded = true;
    bank_.startGet();
}

bool PatchFlows::refuseWhileReceiving() {
    if (!transferInProgress)
        return false;
    // The dump under way would write into what this would load or send.
    status_.say(QStringLiteral("Wait until the patches from the pedal have come: ") +
                readProgressText(QString()));
    return true;
}

// Returns true without asking when no slot is missing. Otherwise the user sees the slots, then the
// caller's question on a line of its own, and the answer is the result.
bool PatchFlows::confirmMixedBank(const QString& action) {
    const QList<int> missing = slotsNotReceived();
    if (missing.isEmpty())
        return true;
    const QString what =
        missing.size() == 1
            ? QStringLiteral(
                  "Slot %1 was not received from the pedal and still holds earlier data.")
            : QStringLiteral(
                  "Slots %1 were not received from the pedal and still hold earlier data.");
    return prompts_.confirm(QStringLiteral("Warning"),
                            what.arg(slotRangesText(missing)) + QLatin1Char('\n') + action);
}

// The checks that can refuse come before the question about a mixed bank, so the user is not asked
// to confirm a send that could not go out anyway.
void PatchFlows::sendPatchesClick() {
    trace(QStringLiteral("Send Patches to Pedal"));
    if (refuseWhileReceiving())
        return;
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to Send!"));
        return;
    }
    if (bank_.holdsNoPatch()) {
        prompts_.popupInfo(Bank::emptyBankText(QStringLiteral("send")));
        return;
    }
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (refuseUnsendable(allSlots())) // every slot: no closing record follows
        return;
    if (!confirmMixedBank(QStringLiteral("Send them to the pedal anyway?")))
        return;
    sendPatches(0, maxPatch);
}

void PatchFlows::sendPatches(int start, int end) {
    trace(QStringLiteral("sendPatches called with %1,%2").arg(start).arg(end));
    // Copied at each send, so a value changed through the public member since the last one takes
    // effect.
    session.silenceMs = dumpSilenceMs;
    // The pedal is read first only when the setting is on and the history is on too, since
    // otherwise the records read would have nowhere to be kept.
    SendOutcome outcome = session.sendAll(start, end, keepBeforeSending() && history_.on());
    // The pedal's patches could not be kept: the user decides whether they may go.
    if (outcome.result == SendOutcome::Result::ReadFailed) {
        showPedalStatus(QString());
        if (!prompts_.confirm(QStringLiteral("Warning"),
                              outcome.failure + QStringLiteral("\n\nSend to the pedal without "
                                                               "keeping its patches?")))
            return;
        // Passing false skips the read that has just failed. The new outcome replaces the old one,
        // so the status and notices below speak of this second attempt.
        outcome = session.sendAll(start, end, false);
    }
    showPedalStatus(outcome.result == SendOutcome::Result::Sent
                        ? QStringLiteral("Sent %1 patches to the pedal; %2.")
                              .arg(outcome.messages.size())
                              .arg(verifyAfterSending() ? QStringLiteral("reading them back")
                                                        : QStringLiteral("not verified"))
                        : QString());
    // Reading back makes sense only after a complete send; with other outcomes the session's own
    // failure text is shown.
    if (outcome.result == SendOutcome::Result::Sent)
        verifyIfAsked();
    else
        prompts_.popupError(outcome.failure);
}

// Resolving replaced entries can change the set list before the user has agreed to the send. From
// that point each early return calls putBack first, so backing out restores both the entries and
// the rows shown.
void PatchFlows::sendSetListClick() {
    trace(QStringLiteral("Send Set List to Pedal"));
    if (refuseWhileReceiving())
        return;
    if (setList_->setList.isEmpty()) {
        prompts_.popupInfo(QStringLiteral("The Set List is empty. There's nothing to send!"));
        return;
    }
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    // An entry whose slot now holds another patch must not go out under its old name. What the
    // user chose for it holds only if the set list then goes out.
    const QList<SetListEntry> asItWas = setList_->setList.entries();
    // Holds asItWas by reference, so it may be used only inside this call. The rows are redrawn
    // after the entries are replaced, to match them.
    const auto putBack = [this, &asItWas] {
        setList_->setList.replace(asItWas);
        setList_->showRows();
    };
    if (!setList_->resolveReplaced()) {
        putBack();
        return;
    }
    const int n = setList_->setList.insertIndex();
    // Checked again because resolving the replaced entries may have left none, although the list
    // was not empty at the top.
    if (n == 0) {
        prompts_.popupInfo(QStringLiteral("The Set List is empty. There's nothing to send!"));
        putBack();
        return;
    }
    // Built here only to learn whether the set list would be refused, before the user is asked to
    // confirm. The session is later given the entries, not these messages.
    const SetListSend send = setListSendMessages(bank_.records(), setList_->setList.entries());
    if (send.refusal != SetListSend::Refusal::None) {
        prompts_.popupInfo(setListRefusalText(send, setList_->setList.entries()));
        putBack();
        return;
    }
    // The entries land from the first patch on without gaps: with n = 3 the question names
    // firstPatch to firstPatch + 2.
    if (!prompts_.confirm(QStringLiteral("Warning"),
                          QStringLiteral("This will overwrite patches %1 to %2")
                              .arg(firstPatch)
                              .arg(firstPatch + n - 1))) {
        putBack();
        return;
    }
    trace(QStringLiteral("Sending %1 patches to the pedal.").arg(n));
    const SendOutcome outcome = session.sendSetList(setList_->setList.entries());
    if (outcome.result == SendOutcome::Result::Sent)
        setList_->markSaved(); // the pedal holds it
    showPedalStatus(outcome.result == SendOutcome::Result::Sent
                        ? QStringLiteral("Sent the set list (%1).")
                              .arg(counted(n, QStringLiteral("entry"), QStringLiteral("entries")))
                        : QString());
    if (outcome.result == SendOutcome::Result::Sent)
        verifyIfAsked();
    else
        prompts_.popupError(outcome.failure);
}

} // namespace kv
