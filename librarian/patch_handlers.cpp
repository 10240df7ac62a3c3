// The Patches group: the bank to and from disk, and to and from the pedal.

#include "librarian_window.h"
#include "patch_transfer.h"

#include "busy.h"
#include "guard.h"
#include "patch_file.h"
#include "patch_record.h"
#include "set_list.h"
#include "text_file.h"
#include "trace.h"

#include <QListWidget>
#include <QTimer>

using namespace kv;
using kv::Standing;

// The success message depends on the write's result; when writing fails, writeTextFileOrTell has
// already told the user. An empty path means the dialog was cancelled, and nothing is written.
void LibrarianWindow::savePatchesClick() {
    trace(QStringLiteral("Save Patches to Computer"));
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to save!"));
        return;
    }
    if (!confirmMixedBank(QStringLiteral("Save them to disk anyway?")))
        return;
    const auto path = chooseSaveFile(prompts_, textFileFilter);
    if (!path)
        return;
    if (writeTextFileOrTell(prompts_, *path, formatPatchFile(patchList),
                            QStringLiteral("The patches")))
        showActivity(QStringLiteral("Saved the %1 patches to %2.").arg(patchCount).arg(*path));
}

void LibrarianWindow::loadPatchesClick() {
    trace(QStringLiteral("Load Patches from Computer"));
    const auto lines = openTextFile(prompts_, QStringLiteral("Select a Patch file to open"),
                                    textFileFilter, patchFileLines);
    if (!lines)
        return;
    const PatchFileContent file = parsePatchFile(*lines);
    if (!lines->isEmpty())
        trace(file.firstLine);
    if (file.count)
        trace(QString::number(*file.count));
    // Up to here only the trace has been written to, so an unusable file leaves both the bank and
    // the list as they were.
    if (file.status != PatchFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable patch file"));
        prompts_.popupError(badPatchFileText);
        return;
    }
    // The bank is filled before the rows are rebuilt. patchList refers to the bank's own records,
    // so the check for unsendable records further down already sees the new ones.
    bank_.fillFromFile(file.records);
    listBox1->clear();
    // The index in the file is the slot: the third record becomes the row for slot 2.
    for (int i = 0; i < file.records.size(); ++i)
        addPatchRow(patchName(file.records.at(i)), i);
    patchesLoaded = true;
    const QList<UnsendableSlot> unsendable = unsendableSlots(patchList, allSlots());
    QList<int> marked;
    for (const UnsendableSlot& u : unsendable)
        marked << u.slot;
    // The singular or plural text is chosen by the number of slots, and the slot list is filled in
    // only on that branch; with none marked the message is empty.
    updatePedalMarks(
        marked.isEmpty()
            ? QString()
            : (marked.size() == 1
                   ? QStringLiteral("Slot %1 holds a record the pedal cannot take; it is marked.")
                   : QStringLiteral(
                         "Slots %1 hold records the pedal cannot take; they are marked."))
                  .arg(slotRangesText(marked)));
}

void LibrarianWindow::getPatchesClick() {
    trace(QStringLiteral("Get Patches from Pedal"));
    getPatches();
}

// Needs an identified pedal, and does nothing while another dump is coming in. The bank's Get
// begins only after the request has gone out.
void LibrarianWindow::getPatches() {
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    listBox1->clear();
    if (!startFetch(FetchFor::Get)) {
        // No request reached the pedal, so no dump will come: don't leave Get from Pedal dead.
        prompts_.popupError(QStringLiteral("The request could not be sent to the pedal.\n"
                                           "Check the connection and try 'Get from Pedal' again."));
        return;
    }
    patchesLoaded = true;
    bank_.startGet();
}

// Makes the fetch that receivePatchLine will feed, replacing the one before. The end handler is
// connected before start(), so an end reported early is not missed. If start() fails the fetch is
// discarded and transferInProgress stays as it was, which leaves the user free to try again.
bool LibrarianWindow::startFetch(FetchFor what) {
    fetch_ = std::make_unique<DumpFetch>(link_, dumpSilenceMs);
    fetchFor_ = what;
    connectGuarded(fetch_.get(), &DumpFetch::finished, this, "dump end",
                   [this](DumpFetch::End how) { fetchEnded(how); });
    if (!fetch_->start()) {
        fetch_.reset();
        return false;
    }
    transferInProgress = true;
    // The text depends on fetchFor_ and the fetch's count, so both must be set by now.
    showActivity(readProgressText(QString()));
    return true;
}

// A caller's own label wins, as in "label: 5 of N"; without one the wording follows what the fetch
// is for.
QString LibrarianWindow::readProgressText(const QString& what) const {
    const int received = receivedSoFar();
    if (!what.isEmpty())
        return QStringLiteral("%1: %2 of %3").arg(what).arg(received).arg(patchCount);
    return fetchFor_ == FetchFor::Get
               ? QStringLiteral("Receiving patches: %1 of %2").arg(received).arg(patchCount)
               : QStringLiteral("Comparing with the pedal: %1 of %2").arg(received).arg(patchCount);
}

// Sorts each line by what is going on. During a Get the record goes into the list and the bank;
// during a comparison or a read-back it goes to the fetch alone, so the bank's records are not
// overwritten. With no fetch running, the line is taken as a record the pedal sent unasked.
void LibrarianWindow::receivePatchLine(const QString& line) {
    const auto slot = patchSlot(line);
    // Slots outside 0 to maxPatch are dropped here, before a row or the bank can be given one.
    if (!slot || *slot < 0 || *slot > maxPatch) {
        QString shown = line;
        // Cuts the final character, the line feed that records carry, from a copy made for the
        // trace.
        shown.chop(1);
        traceError(QStringLiteral("Ignored a line from the pedal that holds no patch slot: %1")
                       .arg(shown));
        return;
    }
    if (fetch_ && fetch_->running()) {
        if (fetchFor_ == FetchFor::Get) {
            // The row and the bank come before fetch_->take, because taking the last record can
            // end the fetch at once, and endGet should then find this record already stored.
            addPatchRow(patchName(line), *slot);
            bank_.takeGetRecord(line);
            trace(line);
        }
        fetch_->take(line); // its end, when this was the last record, says how it went
        // Asked again because take() may just have ended the fetch. Without this the progress text
        // would overwrite the closing message.
        if (fetchFor_ != FetchFor::ReadBack && fetch_->running()) {
            if (fetchFor_ == FetchFor::Get)
                updatePedalMarks(QString());
            showActivity(readProgressText(QString()));
        }
        return;
    }
    // Sent unasked: the bank takes it, and the pedal holds it.
    addPatchRow(patchName(line), *slot);
    bank_.takeUnaskedRecord(line);
    trace(line);
    updatePedalMarks(QString());
}

// Clears transferInProgress before the closing step, so the buttons are no longer held back while
// endGet shows its notice.
void LibrarianWindow::fetchEnded(DumpFetch::End how) {
    if (fetchFor_ == FetchFor::ReadBack)
        return; // its runner takes it from here
    transferInProgress = false;
    if (fetchFor_ == FetchFor::Compare)
        endCompare(how);
    else
        endGet(how);
}

void LibrarianWindow::endCompare(DumpFetch::End how) {
    bank_.takeRead(fetch_->received()); // what came was seen, whole or not
    // Both tests are needed: the last record can arrive although earlier ones were missed, and
    // such a read cannot show that the two banks agree.
    if (how != DumpFetch::End::LastRecord || !fetch_->whole()) {
        updatePedalMarks(QStringLiteral("The comparison stopped after %1 of %2 patches; what "
                                        "the pedal holds is known only for those.")
                             .arg(fetch_->received().received())
                             .arg(patchCount));
        return;
    }
    const QList<int> differ = bank_.differing();
    const QList<int> empty = bank_.slotsStanding({Standing::NoPatch});
    // There are three outcomes. Differing slots are named whenever there are some; otherwise slots
    // with no patch here are mentioned; only when both lists are empty is the whole bank reported
    // as the same. For one empty slot the inner text is "slot %1 holds", for several "slots %1
    // hold".
    updatePedalMarks(differ.isEmpty() && !empty.isEmpty()
                         ? QStringLiteral("The pedal holds the same patches; %1 no patch here.")
                               .arg((empty.size() == 1 ? QStringLiteral("slot %1 holds")
                                                       : QStringLiteral("slots %1 hold"))
                                        .arg(slotRangesText(empty)))
                     : differ.isEmpty()
                         ? QStringLiteral("The pedal holds the same %1 patches.").arg(patchCount)
                         : differText(differ));
}

void LibrarianWindow::endGet(DumpFetch::End how) {
    if (how == DumpFetch::End::LastRecord) {
        // A dump that reached its last record with gaps gets no "Received" message;
        // slotsNotReceived still tells which slots hold earlier data.
        updatePedalMarks(fetch_->whole()
                             ? QStringLiteral("Received %1 patches from the pedal.").arg(patchCount)
                             : QString());
        return;
    }
    // Only silence brings up the notice below; other ends return without a word.
    if (how != DumpFetch::End::Silence)
        return;
    updatePedalMarks(QString());
    prompts_.popupError(QStringLiteral("The pedal stopped sending after %1 of %2 patches.\n"
                                       "Check the connection and try 'Get from Pedal' again.")
                            .arg(receivedSoFar())
                            .arg(patchCount));
}

void LibrarianWindow::dropDump() {
    transferInProgress = false;
    if (fetch_) {
        // Keeps whatever the fetch signals during lost() from reaching fetchEnded, which would
        // otherwise report an ending for a dump that is being abandoned. The blocker lasts to the
        // end of this block.
        const QSignalBlocker quiet(fetch_.get());
        fetch_->lost();
    }
    showActivity(QString());
}

// The fetch is kept after it ends, so the count can still be read for the closing notices. It is 0
// before the first fetch and after one that failed to start.
int LibrarianWindow::receivedSoFar() const {
    return fetch_ ? fetch_->received().received() : 0;
}

// Reads the whole bank within the call, showing progress through Busy, and returns whether every
// record came. Unlike startFetch it connects no end handler and leaves transferInProgress alone;
// the caller learns the result from the return value.
bool LibrarianWindow::readPedalNow(const QString& what) {
    fetch_ = std::make_unique<DumpFetch>(link_, dumpSilenceMs);
    fetchFor_ = FetchFor::ReadBack;
    Busy::instance().progress(readProgressText(what), 0, patchCount);
    fetch_->runNow([this, what](int received) {
        Busy::instance().progress(readProgressText(what), received, patchCount);
    });
    // A partial read is handed over as well, since the records that did come were seen on the
    // pedal.
    bank_.takeRead(fetch_->received());
    return fetch_->whole();
}

// Rows are added in order of arrival, so a row's number need not be its slot; the slot is stored
// with the row for slotOfPatchRow to find. The list takes ownership of the item.
void LibrarianWindow::addPatchRow(const QString& name, int slot) {
    auto* row = new QListWidgetItem(name);
    row->setData(slotRole, slot);
    listBox1->addItem(row);
}

int LibrarianWindow::slotOfPatchRow(int row) const {
    // A row outside the list gives a null item, which is turned into -1, a value no slot has.
    const QListWidgetItem* item = listBox1->item(row);
    return item ? item->data(slotRole).toInt() : -1;
}

QList<int> LibrarianWindow::slotsNotReceived() const {
    return bank_.slotsNotReceived();
}

// With nothing missing it answers true and shows no question, so a bank that came whole goes
// straight on to the save or send.
bool LibrarianWindow::confirmMixedBank(const QString& action) {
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

void LibrarianWindow::sendPatchesClick() {
    trace(QStringLiteral("Send Patches to Pedal"));
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to Send!"));
        return;
    }
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (refuseUnsendable(allSlots())) // every slot: no closing record follows
        return;
    // Asked last, once the bank, the connection and the records have all passed, since those
    // refusals would make the answer pointless.
    if (!confirmMixedBank(QStringLiteral("Send them to the pedal anyway?")))
        return;
    sendPatches(0, maxPatch);
}

void LibrarianWindow::sendPatches(int start, int end) {
    trace(QStringLiteral("sendPatches called with %1,%2").arg(start).arg(end));
    const QList<PacedMessage> messages = patchSendMessages(patchList, start, end);
    const int total = static_cast<int>(messages.size());
    QList<int> slotNumbers;
    // A negative start counts as 0: with start -2 and three messages the numbers are 0, 1 and 2.
    for (int slot = std::max(0, start); slot < std::max(0, start) + total; ++slot)
        slotNumbers << slot;
    const PacedResult result = sendPaced(
        link_, messages, [&slotNumbers](int i) { return patchProgressText(slotNumbers, i); });
    // What the pedal holds where records went out is not known until it is read back.
    bank_.sent(landingSlots(messages));
    // Runs after a failed send too, because some records may have reached the pedal before the
    // failure. The message is then empty, and the notice at the end explains.
    updatePedalMarks(result.ok ? QStringLiteral("Sent %1 patches to the pedal; %2.")
                                     .arg(total)
                                     .arg(verifyAfterSending() ? QStringLiteral("reading them back")
                                                               : QStringLiteral("not verified"))
                               : QString());
    if (result.ok)
        verifyIfAsked();
    if (!result.ok) {
        // The number of messages that went out is passed along with the slots, so the text can say
        // how far the send got.
        prompts_.popupError(patchSendFailureText(slotNumbers, result.sent));
    }
}
