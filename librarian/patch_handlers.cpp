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

namespace {
const FileFilter textFiles{QStringLiteral("Text files"), QStringLiteral("*.txt")};
const QString badPatchFile = QStringLiteral("This file does not contain correct 'patch' data");
} // namespace

void LibrarianWindow::savePatchesClick()
{
    trace(QStringLiteral("Save Patches to Computer"));
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to save!"));
        return;
    }
    if (!confirmMixedBank(QStringLiteral("Save them to disk anyway?")))
        return;
    const auto path = chooseSaveFile(prompts_, textFiles);
    if (!path)
        return;
    writeTextFileOrTell(prompts_, *path, formatPatchFile(patchList), QStringLiteral("The patches"));
}

void LibrarianWindow::loadPatchesClick()
{
    trace(QStringLiteral("Load Patches from Computer"));
    const auto lines = openTextFile(prompts_, QStringLiteral("Select a Patch file to open"), textFiles, patchFileLines);
    if (!lines)
        return;
    const PatchFileContent file = parsePatchFile(*lines);
    if (!lines->isEmpty())
        trace(file.firstLine);
    if (file.count)
        trace(QString::number(*file.count));
    if (file.status != PatchFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable patch file"));
        prompts_.popupError(badPatchFile);
        return;
    }
    listBox1->clear();
    for (int i = 0; i < file.records.size(); ++i) {
        patchList[i] = file.records.at(i);
        addPatchRow(patchName(file.records.at(i)), i);
    }
    patchesLoaded = true;
    dumpFilled_.clear(); // the file is now what the bank holds, whatever a dump left
    updatePedalMarks(QString());
}

void LibrarianWindow::getPatchesClick()
{
    trace(QStringLiteral("Get Patches from Pedal"));
    getPatches();
}

void LibrarianWindow::getPatches()
{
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
    dumpReceived_ = 0;
    dumpInOrder_ = true;
    dumpFilled_ = QList<bool>(patchCount, false);
    showActivity(QStringLiteral("Receiving patches: 0 of %1").arg(patchCount));
    dumpWatchdog_->start(dumpSilenceMs);
}

void LibrarianWindow::receivePatchLine(const QString& line)
{
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch) {
        QString shown = line;
        shown.chop(1);
        traceError(QStringLiteral("Ignored a line from the pedal that holds no patch slot: %1").arg(shown));
        return;
    }
    if (comparing_) {
        receiveComparisonLine(line, *slot);
        return;
    }
    addPatchRow(patchName(line), *slot);
    patchList[*slot] = line;
    if (!dumpFilled_.isEmpty())
        dumpFilled_[*slot] = true;
    trace(line);
    if (transferInProgress) {
        dumpInOrder_ = dumpInOrder_ && *slot == dumpReceived_;
        ++dumpReceived_;
        dumpWatchdog_->start(dumpSilenceMs);
        showActivity(QStringLiteral("Receiving patches: %1 of %2").arg(dumpReceived_).arg(patchCount));
    } else if (!pedalBank_.isEmpty()) {
        pedalBank_[*slot] = line; // sent unasked: the pedal holds it
    }
    if (*slot == maxPatch && transferInProgress) {
        transferInProgress = false;
        dumpWatchdog_->stop();
        // A whole dump, slot 0 to 127 in order, is what the pedal holds.
        if (dumpInOrder_ && dumpReceived_ == patchCount) {
            pedalBank_ = PedalBank(patchList.cbegin(), patchList.cend());
            updatePedalMarks(QStringLiteral("Received %1 patches from the pedal.").arg(patchCount));
        } else {
            pedalBank_.clear();
            updatePedalMarks(QString());
        }
        return;
    }
    if (*slot == maxPatch) {
        transferInProgress = false;
        dumpWatchdog_->stop();
        showActivity(QString());
    }
    updatePedalMarks(QString());
}

void LibrarianWindow::addPatchRow(const QString& name, int slot)
{
    auto* row = new QListWidgetItem(name);
    row->setData(slotRole, slot);
    listBox1->addItem(row);
}

int LibrarianWindow::slotOfPatchRow(int row) const
{
    const QListWidgetItem* item = listBox1->item(row);
    return item ? item->data(slotRole).toInt() : -1;
}

QList<int> LibrarianWindow::slotsNotReceived() const
{
    QList<int> missing;
    for (int slot = 0; slot < dumpFilled_.size(); ++slot) {
        if (!dumpFilled_.at(slot))
            missing << slot;
    }
    return missing;
}

bool LibrarianWindow::confirmMixedBank(const QString& action)
{
    const QList<int> missing = slotsNotReceived();
    if (missing.isEmpty())
        return true;
    const QString what = missing.size() == 1
                             ? QStringLiteral("Slot %1 was not received from the pedal and still holds earlier data.")
                             : QStringLiteral("Slots %1 were not received from the pedal and still hold earlier data.");
    return prompts_.confirm(QStringLiteral("Warning"), what.arg(slotRangesText(missing)) + QLatin1Char('\n') + action);
}

void LibrarianWindow::endDumpForSilence()
{
    if (!transferInProgress)
        return;
    if (comparing_ && !Busy::instance().isBusy()) {
        endComparison(false);
        return;
    }
    if (Busy::instance().isBusy()) {
        // Records can't arrive while a send holds the receiver; that silence is not the pedal's.
        dumpWatchdog_->start(dumpSilenceMs);
        return;
    }
    transferInProgress = false;
    pedalBank_.clear();
    updatePedalMarks(QString());
    traceError(QStringLiteral("The dump stopped after %1 records").arg(dumpReceived_));
    prompts_.popupError(QStringLiteral("The pedal stopped sending after %1 of %2 patches.\n"
                                       "Check the connection and try 'Get from Pedal' again.")
                            .arg(dumpReceived_)
                            .arg(patchCount));
}

void LibrarianWindow::sendPatchesClick()
{
    trace(QStringLiteral("Send Patches to Pedal"));
    if (!patchesLoaded) {
        prompts_.popupInfo(QStringLiteral("There are no patches to Send!"));
        return;
    }
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (!confirmMixedBank(QStringLiteral("Send them to the pedal anyway?")))
        return;
    sendPatches(0, maxPatch);
}

void LibrarianWindow::sendPatches(int start, int end)
{
    trace(QStringLiteral("sendPatches called with %1,%2").arg(start).arg(end));
    const QList<PacedMessage> messages = patchSendMessages(patchList, start, end);
    const int total = static_cast<int>(messages.size());
    const PacedResult result = sendPaced(link_, messages, [total](int i) {
        return QStringLiteral("Sending patch %1 of %2").arg(i + 1).arg(total);
    });
    // The pedal now holds what went out, where a record named its slot; nothing is known after a
    // send that broke off.
    pedalBank_ = result.ok && start == 0 && end == maxPatch ? afterSending({}, messages) : PedalBank();
    updatePedalMarks(result.ok ? QStringLiteral("Sent %1 patches to the pedal.").arg(total) : QString());
    if (result.ok)
        verifyIfAsked();
    if (!result.ok) {
        prompts_.popupError(QStringLiteral("Sending failed at patch %1 of %2. The pedal's patches may be incomplete.")
                                .arg(result.sent + 1)
                                .arg(total));
    }
}
