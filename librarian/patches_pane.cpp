// The Patches group's buttons: the bank to and from disk, Get from Pedal and the whole-bank send.

#include "librarian/librarian_window.h"

#include "core/paced_sender.h"
#include "core/patch_transfer.h"

#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "history/history_store.h"

#include <QListWidget>
#include <QTimer>

namespace kv {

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
    if (!writeTextFileOrTell(prompts_, *path, formatPatchFile(patchList),
                             QStringLiteral("The patches")))
        return;
    bank_.kept();
    keepBank(SnapshotKind::save, *path, patchList);
    showActivity(QStringLiteral("Saved the %1 patches to %2.").arg(patchCount).arg(*path));
}

void LibrarianWindow::loadPatchesClick() {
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
    keepBank(SnapshotKind::load, chosen, patchList);
    patchesLoaded = true;
    const QList<UnsendableSlot> unsendable = unsendableSlots(patchList, allSlots());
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
    if (!startFetch(FetchFor::Get)) {
        // No request reached the pedal, so no dump will come: don't leave Get from Pedal dead.
        prompts_.popupError(QStringLiteral("The request could not be sent to the pedal.\n"
                                           "Check the connection and try 'Get from Pedal' again."));
        return;
    }
    patchesLoaded = true;
    bank_.startGet();
}

bool LibrarianWindow::refuseWhileReceiving() {
    if (!transferInProgress)
        return false;
    // The dump under way would write into what this would load or send.
    showActivity(QStringLiteral("Wait until the patches from the pedal have come: ") +
                 readProgressText(QString()));
    return true;
}

QList<int> LibrarianWindow::slotsNotReceived() const {
    return bank_.slotsNotReceived();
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

void LibrarianWindow::sendPatchesClick() {
    trace(QStringLiteral("Send Patches to Pedal"));
    if (refuseWhileReceiving())
        return;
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
    const SendOutcome outcome = session_.sendAll(start, end);
    showPedalStatus(outcome.result == SendOutcome::Result::Sent
                        ? QStringLiteral("Sent %1 patches to the pedal; %2.")
                              .arg(outcome.messages.size())
                              .arg(verifyAfterSending() ? QStringLiteral("reading them back")
                                                        : QStringLiteral("not verified"))
                        : QString());
    if (outcome.result == SendOutcome::Result::Sent)
        verifyIfAsked();
    else
        prompts_.popupError(outcome.failure);
}

} // namespace kv
