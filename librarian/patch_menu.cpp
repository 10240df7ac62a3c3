// The Patches list's context menu and what rests on what the pedal was seen to hold: Send Changes,
// Send Patch, Take Patch from Pedal, Compare and Verify after Sending.

#include "librarian/patch_flows.h"

#include "common/prompts.h"
#include "core/bank_compare.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/set_list.h"
#include "core/settings.h"
#include "core/trace.h"
#include "librarian/compare_window.h"
#include "librarian/history_keeper.h"
#include "librarian/patches_pane.h"
#include "librarian/set_list_pane.h"
#include "librarian/status_row.h"

#include <QAction>
#include <QDateTime>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>

namespace kv {

namespace {
// Builds the Patches context menu and runs the transfers and comparisons it offers. The click
// handlers test their own preconditions (pedal identified, no transfer under way, a slot selected)
// although the menu greys entries, because the greying is decided when the menu is built and the
// handlers run later, queued. The send, read and take paths share one session; what comes of them
// goes to the status row, and a failure or refusal also to a popup. A comparison takes its other
// side from a file, the pedal or a history snapshot, and a side that cannot be had comes back as
// nullopt, which ends the click.
const QString verifyKey = QStringLiteral("librarian/verifyAfterSending");
const QString keepKey = QStringLiteral("librarian/keepBeforeSending");
} // namespace

// Reads true until a choice has been stored, whereas verifyAfterSending starts from false.
bool PatchFlows::keepBeforeSending() const {
    return toolSettings().value(keepKey, true).toBool();
}

void PatchFlows::setKeepBeforeSending(bool on) {
    QSettings s = toolSettings();
    s.setValue(keepKey, on);
}

// True means the caller must stop, with the user already told. The caller names the slots to
// check: sendPatchClick passes its one slot, sendChangesClick every slot whose standing makes it a
// possible change.
bool PatchFlows::refuseUnsendable(const QList<int>& slotNumbers) {
    const QString refusal = unsendableText(unsendableInSend(bank_.records(), slotNumbers));
    if (refusal.isEmpty())
        return false;
    traceError(QStringLiteral("Refused to send records the pedal cannot take"));
    prompts_.popupError(refusal);
    return true;
}

bool PatchFlows::verifyAfterSending() const {
    return toolSettings().value(verifyKey, false).toBool();
}

void PatchFlows::setVerifyAfterSending(bool on) {
    QSettings s = toolSettings();
    s.setValue(verifyKey, on);
}

// An empty message asks for the count of differences instead. That count is held back while a
// transfer runs, so it does not replace what the row says meanwhile.
void PatchFlows::showPedalStatus(const QString& message) {
    if (!message.isEmpty())
        status_.say(message); // how a transfer ended stays until the next thing the row says
    else if (!transferInProgress)
        status_.say(differText(bank_.differing()));
}

void PatchFlows::verifyIfAsked() {
    // The zero timer lets the caller unwind to the event loop before the comparison starts, since
    // compareClick does nothing while transferInProgress is still set. With this as its context,
    // the call is dropped if the object is gone by then.
    if (verifyAfterSending())
        QTimer::singleShot(0, this,
                           [this] { guarded("compareClick", [this] { compareClick(); }); });
}

// The row is written before the popup, so it already tells the outcome while the popup is up. An
// outcome with an empty status puts the count of differences there.
void PatchFlows::showSendOutcome(const SendOutcome& outcome) {
    showPedalStatus(outcome.status);
    if (!outcome.failure.isEmpty())
        prompts_.popupError(outcome.failure);
}

void PatchFlows::sendChangesClick() {
    trace(QStringLiteral("Send Changes to Pedal"));
    // A missing connection is explained, while a transfer under way ends the click silently. The
    // connection is tested first, so its message comes up in either state.
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    // Asked before the records are checked and before the session is used, so a No ends the click
    // with nothing read or sent.
    if (!confirmMixedBank(QStringLiteral("Send the changes to the pedal anyway?")))
        return;
    // A record the pedal cannot take is refused before anything goes out, the read included:
    // every slot that may turn out to be a change is checked.
    if (refuseUnsendable(bank_.slotsStanding({Standing::Unknown, Standing::BankChanged,
                                              Standing::PedalChanged, Standing::BothChanged})))
        return;
    session.silenceMs = dumpSilenceMs;
    SendOutcome outcome;
    {
        // The inner block ends the busy state before the outcome is shown, so no popup comes up
        // under it. The outcome is declared outside the block to outlive it.
        BusyScope busy(QStringLiteral("Sending"));
        outcome = session.sendChanges();
    }
    showSendOutcome(outcome);
}

void PatchFlows::compareWithClick() {
    trace(QStringLiteral("Compare with…"));
    if (transferInProgress)
        return;
    // The bank is fixed as the first side here, so it is not offered as the second. The window's
    // own callback passes true, because there either side may be given the bank.
    const auto other = chooseCompareSide(false);
    if (!other)
        return;
    // The bank's side is marked by the flag true and carries no records, while a file or pedal
    // side carries its records and false. Edits made in the window go through the pane's
    // applyEdit, so they meet the same refusals and status messages as edits in the list. The
    // callbacks hold this, which must live as long as the window can call them.
    auto* window = new CompareWindow(
        bank_, {QStringLiteral("The bank"), {}, true}, *other,
        [this](const BankEdit& edit) { return patches_->applyEdit(edit); }, window_,
        [this] { return chooseCompareSide(true); });
    window->show();
}

std::optional<CompareWindow::Side> PatchFlows::chooseCompareSide(bool bankToo) {
    QStringList sources{QStringLiteral("A Patch File…"), QStringLiteral("The Pedal"),
                        QStringLiteral("A Snapshot of the History…")};
    if (bankToo)
        sources.prepend(QStringLiteral("The Bank"));
    const auto source = prompts_.choose(QStringLiteral("Compare with…"),
                                        bankToo ? QStringLiteral("Put on this side:")
                                                : QStringLiteral("Compare the bank with:"),
                                        sources);
    if (!source)
        return std::nullopt;
    // The subtraction gives a source the same case whether or not the bank heads the list. With
    // the bank offered, The Pedal is entry 2 and 2 - 1 = 1; without it, The Pedal is entry 1 and 1
    // - 0 = 1. The bank itself gives 0 - 1 = -1, which only occurs when bankToo is set. A source
    // added at the end needs its own case, or it falls into the snapshot's default.
    switch (*source - (bankToo ? 1 : 0)) {
    case -1:
        return CompareWindow::Side{QStringLiteral("The bank"), {}, true};
    case 0:
        return fileSide();
    case 1:
        // Tested here as well as in compareWithClick, because a transfer may have begun while the
        // prompt was open, and the compare window calls this method without that first test.
        if (transferInProgress) {
            prompts_.popupInfo(QStringLiteral("Wait until the patches from the pedal have come."));
            return std::nullopt;
        }
        return pedalSide();
    default:
        return snapshotSide();
    }
}

std::optional<CompareWindow::Side> PatchFlows::fileSide() {
    const auto path = prompts_.openFileName(QStringLiteral("Select a patch file to compare with"),
                                            textFileFilter);
    // A cancelled dialog and an empty path both end quietly; only a file that was chosen and could
    // not be read earns an error popup.
    if (!path || path->isEmpty())
        return std::nullopt;
    QString reason;
    bool converted = false;
    const auto records = readAnyPatchFile(*path, &reason, &converted);
    if (!records) {
        prompts_.popupError(reason);
        return std::nullopt;
    }
    const QString name = QFileInfo(*path).fileName();
    // The label tells when the records were converted from the old format, so the user knows they
    // are not the file's own text.
    return CompareWindow::Side{
        converted ? QStringLiteral("%1 (old format, converted)").arg(name) : name, *records, false};
}

// The side holds the records of this one read, not a live view, so its label carries the time of
// reading, such as "The pedal (read 14:05:09)".
std::optional<CompareWindow::Side> PatchFlows::pedalSide() {
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return std::nullopt;
    }
    session.silenceMs = dumpSilenceMs;
    ReadOutcome read;
    {
        BusyScope busy(QStringLiteral("Reading the pedal"));
        read = session.read(QStringLiteral("Reading the pedal"));
    }
    // Runs for a whole read and a broken one alike, so the row is brought up to date before a
    // popup can appear.
    showPedalStatus(QString());
    // A partial dump is not compared, since the records that did not come would look like
    // differences.
    if (!read.whole) {
        prompts_.popupInfo(session.readFailure(read));
        return std::nullopt;
    }
    return CompareWindow::Side{
        QStringLiteral("The pedal (read %1)")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"))),
        read.dump.records(), false};
}

std::optional<CompareWindow::Side> PatchFlows::snapshotSide() {
    if (!history_.on()) {
        prompts_.popupInfo(history_.offReason());
        return std::nullopt;
    }
    const qint64 newest = history_.newestSnapshot();
    // Snapshot numbers start at 1, so anything lower means there is none. The newest number is
    // both the suggested answer and the upper limit: with 12 as the newest, the prompt suggests 12
    // and takes 1 to 12.
    if (newest < 1) {
        prompts_.popupInfo(QStringLiteral("The history keeps no snapshot yet."));
        return std::nullopt;
    }
    const auto number =
        prompts_.askNumber(QStringLiteral("Compare with a Snapshot"),
                           QStringLiteral("The snapshot's number, as the History window lists it:"),
                           static_cast<int>(newest), 1, static_cast<int>(newest));
    if (!number)
        return std::nullopt;
    const auto kept = history_.snapshot(*number);
    // A number within the limits may still have no snapshot behind it, so the lookup is tested on
    // its own.
    if (!kept) {
        prompts_.popupInfo(QStringLiteral("There is no snapshot %1.").arg(*number));
        return std::nullopt;
    }
    return CompareWindow::snapshotSide(kept->summary, kept->records);
}

void PatchFlows::sendPatchClick() {
    const int slot = patches_->selectedSlot();
    if (slot < 0)
        return;
    trace(QStringLiteral("Send Patch %1 to Pedal").arg(slot));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (refuseWhileReceiving())
        return;
    // Tested before refuseUnsendable, so a slot without a patch gets this explanation and not the
    // error about records the pedal cannot take.
    if (isPlaceholder(bank_.records().value(slot))) {
        prompts_.popupInfo(
            QStringLiteral("Slot %1 holds no patch, so there is nothing to send.").arg(slot));
        return;
    }
    if (refuseUnsendable({slot}))
        return;
    session.silenceMs = dumpSilenceMs;
    SendOutcome outcome;
    {
        BusyScope busy(QStringLiteral("Sending"));
        outcome = session.sendPatch(slot);
    }
    showSendOutcome(outcome);
}

// Reads the pedal before taking the patch, so the menu's mark is only a hint. The session answers
// with the reason for a refusal, and an empty text means the patch was taken.
void PatchFlows::takePatchClick() {
    const int slot = patches_->selectedSlot();
    if (slot < 0)
        return;
    trace(QStringLiteral("Take Patch %1 from Pedal").arg(slot));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (refuseWhileReceiving())
        return;
    // Taken from what the pedal holds now, not from what it held when last seen.
    session.silenceMs = dumpSilenceMs;
    QString refusal;
    {
        BusyScope busy(QStringLiteral("Reading the pedal"));
        refusal = session.takePatch(slot);
    }
    if (!refusal.isEmpty()) {
        showPedalStatus(QString());
        prompts_.popupInfo(refusal);
        return;
    }
    showPedalStatus(QStringLiteral("Took patch %1 from the pedal, as read just now.").arg(slot));
}

// Only starts the fetch, marked FetchFor::Compare, and returns. A false from startFetch means the
// request did not get under way, which is told in the row and not in a popup.
void PatchFlows::compareClick() {
    trace(QStringLiteral("Compare with Pedal"));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    if (!startFetch(FetchFor::Compare))
        status_.say(QStringLiteral("The comparison could not ask the pedal for its patches."));
}

namespace {
// An entry of the context menu whose handler runs queued, once the menu has closed: a transfer
// keeps the window's events going, and the menu must not be deleted under the action that
// started it. A greyed entry says why in its tooltip.
template <typename Handler>
QAction* addQueued(QMenu* menu, QObject* context, const QString& text, bool enabled,
                   const QString& why, const char* name, Handler handler) {
    QAction* action = menu->addAction(text);
    action->setEnabled(enabled);
    action->setToolTip(enabled ? QString() : why);
    // The receiver is the context and not the menu, so a queued call still arrives after the menu
    // is deleted, yet is dropped if the context is destroyed first. The handler is copied into the
    // connection for the same reason.
    QObject::connect(
        action, &QAction::triggered, context, [name, handler] { guarded(name, handler); },
        Qt::QueuedConnection);
    return action;
}
} // namespace

QMenu* PatchFlows::patchMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The menu deletes itself on closing, so it is built anew for each use, and its greyed entries
    // and counts are those of the moment it was built.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true); // a greyed entry says why
    addTransferEntries(menu);
    menu->addSeparator();
    addSendingChoices(menu);
    // The edits of the bank, which keep their keys outside the menu too.
    patches_->updateEditActions();
    menu->addSeparator();
    // These actions belong to the pane or its window. Adding them to the menu does not hand them
    // over, so they and their keys outlive it.
    menu->addActions({patches_->renameAction, patches_->copyAction, patches_->pasteAction,
                      patches_->swapAction, patches_->duplicatesAction});
    menu->addSeparator();
    menu->addActions({patches_->undoAction, patches_->redoAction});
    menu->addSeparator();
    // The Set List keeps its right double-click, so its page for the stage is made from here.
    if (SetListPane::canPrint())
        addQueued(menu, this, QStringLiteral("Print Set List…"), true, QString(),
                  "printSetListClick", [this] { setList_->printSetListClick(); });
    addQueued(menu, this, QStringLiteral("Export Set List as PDF…"), true, QString(),
              "exportSetListPdfClick", [this] { setList_->exportSetListPdfClick(); });
    menu->addSeparator();
    addQueued(menu, this, QStringLiteral("History…"), history_.on(), history_.offReason(),
              "historyClick", [this] { history_.showWindow(); });
    return menu;
}

void PatchFlows::addTransferEntries(QMenu* menu) {
    const bool idle = !transferInProgress && link_.identified();
    // With no connection and a transfer flagged at once, the connection is the reason given, as
    // nothing else can be done before it.
    const QString busyWhy =
        !link_.identified() ? QStringLiteral("Connect to the pedal first: choose its serial port.")
                            : QStringLiteral("Wait until the patches from the pedal have come.");
    // Send Changes reads the pedal first, so it is there whenever a transfer can start; the count
    // is what was last seen.
    QAction* changes = addQueued(
        menu, this,
        bank_.pedalKnown()
            ? QStringLiteral("Send Changes to Pedal (%1)").arg(bank_.changes().size())
            : QStringLiteral("Send Changes to Pedal"),
        idle && patchesLoaded, !idle ? busyWhy : QStringLiteral("Load or get patches first."),
        "sendChangesClick", [this] { sendChangesClick(); });
    // addQueued leaves an enabled entry without a tooltip, so this one is set afterwards. The
    // condition is the one that enabled the entry; without it, the reason for greying would be
    // overwritten.
    if (idle && patchesLoaded)
        changes->setToolTip(QStringLiteral("Reads the pedal, then sends the patches that changed "
                                           "here since it was last seen, and reads it back."));
    const int slot = patches_->selectedSlot();
    addQueued(menu, this,
              slot < 0 ? QStringLiteral("Send Patch to Pedal")
                       : QStringLiteral("Send Patch %1 to Pedal").arg(slot),
              idle && slot >= 0, !idle ? busyWhy : QStringLiteral("Right-click the patch to send."),
              "sendPatchClick", [this] { sendPatchClick(); });
    // Rests on what the pedal was last seen to hold. The connection is not part of the test: for a
    // slot marked PedalChanged with no pedal connected the entry is enabled, and takePatchClick
    // then says that the pedal is not connected. The slot is tested first, so standing is not
    // asked about -1.
    const bool takeable = slot >= 0 && (bank_.standing(slot) == Standing::PedalChanged ||
                                        bank_.standing(slot) == Standing::BothChanged);
    addQueued(menu, this,
              slot < 0 ? QStringLiteral("Take Patch from Pedal")
                       : QStringLiteral("Take Patch %1 from Pedal").arg(slot),
              !transferInProgress && takeable,
              slot < 0 ? QStringLiteral("Right-click the patch to take.")
                       : QStringLiteral("The pedal was not seen to change this patch."),
              "takePatchClick", [this] { takePatchClick(); });
    addQueued(menu, this, QStringLiteral("Compare with Pedal"), idle, busyWhy, "compareClick",
              [this] { compareClick(); });
    addQueued(menu, this, QStringLiteral("Compare with…"), !transferInProgress,
              QStringLiteral("Wait until the patches from the pedal have come."),
              "compareWithClick", [this] { compareWithClick(); });
}

void PatchFlows::addSendingChoices(QMenu* menu) {
    QAction* verify = menu->addAction(QStringLiteral("Verify after Sending"));
    verify->setCheckable(true);
    // Set before toggled is connected, so showing the stored choice does not write it back. The
    // same order holds for the second choice below.
    verify->setChecked(verifyAfterSending());
    connectGuarded(verify, &QAction::toggled, this, "verify",
                   [this](bool on) { setVerifyAfterSending(on); });
    QAction* keep =
        menu->addAction(QStringLiteral("Keep the pedal's patches in the history before Send to "
                                       "Pedal"));
    keep->setCheckable(true);
    keep->setChecked(keepBeforeSending());
    // Without a history the entry is greyed, but its check mark still shows the stored choice,
    // which is left as it was.
    keep->setEnabled(history_.on());
    keep->setToolTip(history_.on() ? QStringLiteral("Send to Pedal overwrites every slot: the "
                                                    "pedal is read first and what it held is "
                                                    "kept, so no sound is lost.")
                                   : history_.offReason());
    connectGuarded(keep, &QAction::toggled, this, "keep before sending",
                   [this](bool on) { setKeepBeforeSending(on); });
}

} // namespace kv
