// What the pedal holds: the marks on the Patches list, and the transfers of its context menu that
// rest on that knowledge (send what changed, send one patch, compare).

#include "librarian_window.h"

#include "busy.h"
#include "guard.h"
#include "patch_record.h"
#include "set_list.h"
#include "trace.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QTimer>

using namespace kv;

namespace {
const QString verifyKey = QStringLiteral("librarian/verifyAfterSending");
// QSettings cannot be copied; returning it by value works because C++17 builds the returned object
// in place.
QSettings settings() {
    return QSettings(QStringLiteral("Kestova"), QStringLiteral("Kestova tools"));
}
} // namespace

// True means refused, and the user has been told. One bad record among the slots stops the whole
// send, so callers ask before the first message goes out.
bool LibrarianWindow::refuseUnsendable(const QList<int>& slotNumbers) {
    const QString refusal = unsendableText(unsendableInSend(patchList, slotNumbers));
    if (refusal.isEmpty())
        return false;
    traceError(QStringLiteral("Refused to send records the pedal cannot take"));
    prompts_.popupError(refusal);
    return true;
}

bool LibrarianWindow::verifyAfterSending() const {
    // Off until the user has switched it on once. It is read from the settings each time, so no
    // member has to be kept in step.
    return settings().value(verifyKey, false).toBool();
}

void LibrarianWindow::setVerifyAfterSending(bool on) {
    QSettings s = settings();
    s.setValue(verifyKey, on);
}

// Marks the rows against pedalBank_, then settles what the activity row says. Call it after a
// change to patchList or pedalBank_, as the marks are not worked out anywhere else here.
void LibrarianWindow::updatePedalMarks(const QString& message) {
    const QList<int> differ = changedSlots(patchList, pedalBank_);
    QHash<int, QString> faults; // by slot: what a send would refuse
    for (const UnsendableSlot& u : unsendableSlots(patchList, allSlots()))
        faults.insert(u.slot, u.fault);
    for (int row = 0; row < listBox1->count(); ++row) {
        QListWidgetItem* item = listBox1->item(row);
        // The slot comes from the item, not from the row number, so the marks do not depend on the
        // order of the rows.
        const int slot = item->data(slotRole).toInt();
        const bool differs = differ.contains(slot);
        // A slot without a fault gives an empty text, which clears a mark left from an earlier
        // pass.
        const QString fault = faults.value(slot);
        item->setData(differsRole, differs);
        item->setData(unsendableRole, fault);
        // Both reasons can hold for one row and then stand on two lines; with neither, the empty
        // text removes the old tooltip.
        QStringList tip;
        if (!fault.isEmpty())
            tip << QStringLiteral("The pedal cannot take this record: %1.").arg(fault);
        if (differs)
            tip << QStringLiteral("Differs from the pedal");
        item->setToolTip(tip.join(QLatin1Char('\n')));
    }
    // A given message wins over the count of differences. Without one, a running transfer keeps
    // its progress text.
    if (!message.isEmpty())
        showActivity(message); // how a transfer ended stays until the next thing the row says
    else if (!transferInProgress)
        showActivity(differText(differ));
}

void LibrarianWindow::verifyIfAsked() {
    // A delay of 0 starts the comparison from the event loop, after the send's own calls have
    // returned.
    if (verifyAfterSending())
        QTimer::singleShot(0, this,
                           [this] { guarded("compareClick", [this] { compareClick(); }); });
}

// Sends the slots' records and brings pedalBank_ into line with the outcome. The caller has
// checked the connection and called refuseUnsendable.
void LibrarianWindow::sendSlots(const QList<int>& slotNumbers, const QString& doneText) {
    const QList<PacedMessage> messages = slotsSendMessages(patchList, slotNumbers);
    const PacedResult result = sendPaced(
        link_, messages, [&slotNumbers](int i) { return patchProgressText(slotNumbers, i); });
    // After a failure it is not known what the pedal took, so the knowledge is dropped as a whole:
    // Send Changes is then greyed until the pedal's bank is known again.
    pedalBank_ = result.ok ? afterSending(pedalBank_, messages) : PedalBank();
    // The marks are set before the error box opens, so the list behind it already shows the new
    // state.
    updatePedalMarks(result.ok ? doneText : QString());
    if (!result.ok) {
        prompts_.popupError(patchSendFailureText(slotNumbers, result.sent));
        return;
    }
    // Reached only after a complete send.
    verifyIfAsked();
}

void LibrarianWindow::sendChangesClick() {
    trace(QStringLiteral("Send Changes to Pedal"));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    // Worked out again, not taken from the menu: the action runs queued, and the list may have
    // changed since.
    const QList<int> differ = changedSlots(patchList, pedalBank_);
    // An empty pedalBank_ means that what the pedal holds is unknown, not that it holds nothing.
    if (pedalBank_.isEmpty() || differ.isEmpty())
        return; // the menu offers it only when there is something to send
    if (refuseUnsendable(differ))
        return;
    sendSlots(differ, changesSentText(differ));
}

void LibrarianWindow::sendPatchClick() {
    const QList<QListWidgetItem*> picked = listBox1->selectedItems();
    if (picked.isEmpty())
        return;
    const int slot = picked.first()->data(slotRole).toInt();
    trace(QStringLiteral("Send Patch %1 to Pedal").arg(slot));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    // The menu offers the entry for an empty slot too, so it is here that the user learns why
    // nothing is sent.
    if (isPlaceholder(patchList.value(slot))) {
        prompts_.popupInfo(
            QStringLiteral("Slot %1 holds no patch, so there is nothing to send.").arg(slot));
        return;
    }
    if (refuseUnsendable({slot}))
        return;
    // The closing record is named only for slots below maxPatch; for the last slot the text speaks
    // of its patch alone.
    sendSlots({slot}, slot == maxPatch
                          ? QStringLiteral("Sent patch %1.").arg(slot)
                          : QStringLiteral("Sent patch %1 and the closing record.").arg(slot));
}

// Only asks for the dump and sets the state for it; the records arrive later, through the window's
// events.
void LibrarianWindow::compareClick() {
    trace(QStringLiteral("Compare with Pedal"));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    // Ends without a word, as the menu greys the entry during a transfer and the check after a
    // send may also arrive then.
    if (transferInProgress)
        return;
    trace(QStringLiteral("Sending: RX-"));
    if (!link_.writeNow("RX-")) {
        traceError(QStringLiteral("Sending the dump request failed: %1").arg(link_.lastError()));
        showActivity(QStringLiteral("The comparison could not ask the pedal for its patches."));
        return;
    }
    // Set only once the request has gone out, so a failed write leaves the window idle.
    transferInProgress = true;
    comparing_ = true;
    // A fresh receiver, so that records of an earlier comparison are not counted in this one.
    comparison_ = DumpReceiver();
    showActivity(QStringLiteral("Comparing with the pedal: 0 of %1").arg(patchCount));
    // Runs from the request on, not from the first record, which covers a pedal that sends nothing
    // at all.
    dumpWatchdog_->start(dumpSilenceMs);
}

QMenu* LibrarianWindow::patchMenu() {
    // The actions run queued, once the menu has closed: a transfer keeps the window's events
    // going, and the menu must not be deleted under the action that started it.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true); // a greyed entry says why
    const bool idle = !transferInProgress && link_.identified();
    // The missing connection is named before a running transfer, since without it waiting would
    // not help.
    const QString busyWhy =
        !link_.identified() ? QStringLiteral("Connect to the pedal first: choose its serial port.")
                            : QStringLiteral("Wait until the patches from the pedal have come.");
    const auto explain = [](QAction* action, bool enabled, const QString& why) {
        action->setEnabled(enabled);
        action->setToolTip(enabled ? QString() : why);
    };
    const QList<int> differ = changedSlots(patchList, pedalBank_);
    QAction* changes =
        menu->addAction(QStringLiteral("Send Changes to Pedal (%1)").arg(differ.size()));
    // The reasons are tried in the order of the conditions, so the tooltip names the first that
    // fails: busy or not connected, pedal unknown, nothing changed.
    explain(changes, idle && !pedalBank_.isEmpty() && !differ.isEmpty(),
            !idle ? busyWhy
            : pedalBank_.isEmpty()
                ? QStringLiteral("Compare with Pedal first: what the pedal holds "
                                 "is not known yet")
                : QStringLiteral("Nothing to send: the pedal holds every patch "
                                 "of the list, as last seen."));
    connect(
        changes, &QAction::triggered, this,
        [this] { guarded("sendChangesClick", [this] { sendChangesClick(); }); },
        Qt::QueuedConnection);
    const QList<QListWidgetItem*> picked = listBox1->selectedItems();
    // -1 stands for no highlighted row; the entry then keeps its general text and is greyed.
    const int slot = picked.isEmpty() ? -1 : picked.first()->data(slotRole).toInt();
    QAction* one = menu->addAction(slot < 0 ? QStringLiteral("Send Patch to Pedal")
                                            : QStringLiteral("Send Patch %1 to Pedal").arg(slot));
    explain(one, idle && slot >= 0,
            !idle ? busyWhy : QStringLiteral("Right-click the patch to send."));
    connect(
        one, &QAction::triggered, this,
        [this] { guarded("sendPatchClick", [this] { sendPatchClick(); }); }, Qt::QueuedConnection);
    QAction* compare = menu->addAction(QStringLiteral("Compare with Pedal"));
    explain(compare, idle, busyWhy);
    connect(
        compare, &QAction::triggered, this,
        [this] { guarded("compareClick", [this] { compareClick(); }); }, Qt::QueuedConnection);
    menu->addSeparator();
    QAction* verify = menu->addAction(QStringLiteral("Verify after Sending"));
    verify->setCheckable(true);
    // Set before the signal is connected, so showing the stored value does not write it back.
    verify->setChecked(verifyAfterSending());
    connectGuarded(verify, &QAction::toggled, this, "verify",
                   [this](bool on) { setVerifyAfterSending(on); });
    return menu;
}
