// The Patches group: the bank to and from disk, and to and from the pedal.

#include "librarian_window.h"
#include "patch_transfer.h"

#include "busy.h"
#include "patch_file.h"
#include "patch_record.h"
#include "set_list.h"
#include "text_file.h"
#include "trace.h"

#include <QListWidget>
#include <QTimer>

using namespace kv;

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
    if (file.status != PatchFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable patch file"));
        prompts_.popupError(badPatchFileText);
        return;
    }
    listBox1->clear();
    for (int i = 0; i < file.records.size(); ++i) {
        patchList[i] = file.records.at(i);
        addPatchRow(patchName(file.records.at(i)), i);
    }
    patchesLoaded = true;
    dump_.reset(); // the file is now what the bank holds, whatever a dump left
    const QList<UnsendableSlot> unsendable = unsendableSlots(patchList, allSlots());
    QList<int> marked;
    for (const UnsendableSlot& u : unsendable)
        marked << u.slot;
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

void LibrarianWindow::getPatches() {
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    transferInProgress = true;
    listBox1->clear();
    trace(QStringLiteral("Sending: RX-"));
    if (!link_.writeNow("RX-")) {
        // No request reached the pedal, so no dump will come: don't leave Get from Pedal dead.
        transferInProgress = false;
        traceError(QStringLiteral("Sending the dump request failed: %1").arg(link_.lastError()));
        prompts_.popupError(QStringLiteral("The request could not be sent to the pedal.\n"
                                           "Check the connection and try 'Get from Pedal' again."));
        return;
    }
    patchesLoaded = true;
    dump_.emplace();
    showActivity(QStringLiteral("Receiving patches: 0 of %1").arg(patchCount));
    dumpWatchdog_->start(dumpSilenceMs);
}

void LibrarianWindow::receivePatchLine(const QString& line) {
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch) {
        QString shown = line;
        shown.chop(1);
        traceError(QStringLiteral("Ignored a line from the pedal that holds no patch slot: %1")
                       .arg(shown));
        return;
    }
    if (comparing_) {
        const bool ended = comparison_.take(line) == DumpReceiver::Step::Ended;
        dumpWatchdog_->start(dumpSilenceMs);
        showActivity(QStringLiteral("Comparing with the pedal: %1 of %2")
                         .arg(comparison_.received())
                         .arg(patchCount));
        if (ended)
            endDump(false);
        return;
    }
    addPatchRow(patchName(line), *slot);
    patchList[*slot] = line;
    trace(line);
    const bool ended = dump_ && dump_->take(line) == DumpReceiver::Step::Ended;
    if (transferInProgress) {
        dumpWatchdog_->start(dumpSilenceMs);
        showActivity(
            QStringLiteral("Receiving patches: %1 of %2").arg(receivedSoFar()).arg(patchCount));
        if (ended) {
            endDump(false);
            return;
        }
    } else if (!pedalBank_.isEmpty()) {
        pedalBank_[*slot] = line; // sent unasked: the pedal holds it
    }
    updatePedalMarks(QString());
}

void LibrarianWindow::endDump(bool silence) {
    dumpWatchdog_->stop();
    transferInProgress = false;
    if (comparing_) {
        comparing_ = false;
        if (silence || !comparison_.whole()) {
            pedalBank_.clear();
            updatePedalMarks(QStringLiteral("The comparison stopped after %1 of %2 patches; what "
                                            "the pedal holds is not known.")
                                 .arg(comparison_.received())
                                 .arg(patchCount));
            return;
        }
        pedalBank_ = PedalBank(comparison_.records().cbegin(), comparison_.records().cend());
        const QList<int> differ = changedSlots(patchList, pedalBank_);
        QList<int> empty; // slots the bank holds no patch for: nothing there to compare
        for (int slot = 0; slot < patchCount; ++slot)
            if (isPlaceholder(patchList.at(slot)))
                empty << slot;
        updatePedalMarks(
            differ.isEmpty() && !empty.isEmpty()
                ? QStringLiteral("The pedal holds the same patches; %1 no patch here.")
                      .arg((empty.size() == 1 ? QStringLiteral("slot %1 holds")
                                              : QStringLiteral("slots %1 hold"))
                               .arg(slotRangesText(empty)))
            : differ.isEmpty()
                ? QStringLiteral("The pedal holds the same %1 patches.").arg(patchCount)
                : differText(differ));
        return;
    }
    // A whole dump, slot 0 to 127 in order, is what the pedal holds.
    const bool whole = !silence && dump_ && dump_->whole();
    pedalBank_ = whole ? PedalBank(patchList.cbegin(), patchList.cend()) : PedalBank();
    if (!silence) {
        updatePedalMarks(whole
                             ? QStringLiteral("Received %1 patches from the pedal.").arg(patchCount)
                             : QString());
        return;
    }
    updatePedalMarks(QString());
    traceError(QStringLiteral("The dump stopped after %1 records").arg(receivedSoFar()));
    prompts_.popupError(QStringLiteral("The pedal stopped sending after %1 of %2 patches.\n"
                                       "Check the connection and try 'Get from Pedal' again.")
                            .arg(receivedSoFar())
                            .arg(patchCount));
}

void LibrarianWindow::dropDump() {
    transferInProgress = false;
    comparing_ = false;
    dumpWatchdog_->stop();
    showActivity(QString());
}

int LibrarianWindow::receivedSoFar() const {
    if (comparing_)
        return comparison_.received();
    return dump_ ? dump_->received() : 0;
}

void LibrarianWindow::addPatchRow(const QString& name, int slot) {
    auto* row = new QListWidgetItem(name);
    row->setData(slotRole, slot);
    listBox1->addItem(row);
}

int LibrarianWindow::slotOfPatchRow(int row) const {
    const QListWidgetItem* item = listBox1->item(row);
    return item ? item->data(slotRole).toInt() : -1;
}

QList<int> LibrarianWindow::slotsNotReceived() const {
    return dump_ ? dump_->missingSlots() : QList<int>();
}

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

void LibrarianWindow::endDumpForSilence() {
    if (!transferInProgress)
        return;
    if (Busy::instance().isBusy()) {
        // Records can't arrive while a send holds the receiver; that silence is not the pedal's.
        dumpWatchdog_->start(dumpSilenceMs);
        return;
    }
    endDump(true);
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
    if (!confirmMixedBank(QStringLiteral("Send them to the pedal anyway?")))
        return;
    sendPatches(0, maxPatch);
}

void LibrarianWindow::sendPatches(int start, int end) {
    trace(QStringLiteral("sendPatches called with %1,%2").arg(start).arg(end));
    const QList<PacedMessage> messages = patchSendMessages(patchList, start, end);
    const int total = static_cast<int>(messages.size());
    QList<int> slotNumbers;
    for (int slot = std::max(0, start); slot < std::max(0, start) + total; ++slot)
        slotNumbers << slot;
    const PacedResult result = sendPaced(
        link_, messages, [&slotNumbers](int i) { return patchProgressText(slotNumbers, i); });
    // The pedal now holds what went out, where a record named its slot; nothing is known after a
    // send that broke off.
    pedalBank_ =
        result.ok && start == 0 && end == maxPatch ? afterSending({}, messages) : PedalBank();
    updatePedalMarks(result.ok ? QStringLiteral("Sent %1 patches to the pedal.").arg(total)
                               : QString());
    if (result.ok)
        verifyIfAsked();
    if (!result.ok) {
        prompts_.popupError(patchSendFailureText(slotNumbers, result.sent));
    }
}
