// The Patches list's context menu and what rests on what the pedal was seen to hold: the marks on
// the rows, Send Changes, Send Patch, Take Patch from Pedal, Compare and Verify after Sending.

#include "librarian/librarian_window.h"

#include "core/paced_sender.h"

#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "core/set_list.h"
#include "core/settings.h"
#include "core/trace.h"
#include "history/history_store.h"

#include <QAction>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QTimer>

namespace kv {

namespace {
const QString verifyKey = QStringLiteral("librarian/verifyAfterSending");
} // namespace

bool LibrarianWindow::refuseUnsendable(const QList<int>& slotNumbers) {
    const QString refusal = unsendableText(unsendableInSend(patchList, slotNumbers));
    if (refusal.isEmpty())
        return false;
    traceError(QStringLiteral("Refused to send records the pedal cannot take"));
    prompts_.popupError(refusal);
    return true;
}

bool LibrarianWindow::verifyAfterSending() const {
    return toolSettings().value(verifyKey, false).toBool();
}

void LibrarianWindow::setVerifyAfterSending(bool on) {
    QSettings s = toolSettings();
    s.setValue(verifyKey, on);
}

namespace {
// What a row's tooltip says of how it stands against the pedal.
QString standingText(Standing standing) {
    switch (standing) {
    case Standing::BankChanged:
        return QStringLiteral("Differs from the pedal: Send Changes sends it");
    case Standing::PedalChanged:
        return QStringLiteral("Changed on the pedal since it was last seen: Send Patch or Take "
                              "Patch from Pedal decides");
    case Standing::BothChanged:
        return QStringLiteral("Changed on both, here and on the pedal: Send Patch or Take Patch "
                              "from Pedal decides");
    case Standing::SetListCopy:
        return QStringLiteral("Set list on the pedal: Send Changes leaves it");
    default:
        return QString();
    }
}
} // namespace

void LibrarianWindow::showBank() {
    const QList<int>& shown = bank_.shown();
    while (listBox1->count() > shown.size())
        delete listBox1->takeItem(listBox1->count() - 1);
    QHash<int, QString> faults; // by slot: what a send would refuse
    for (const UnsendableSlot& u : unsendableSlots(patchList, shown))
        faults.insert(u.slot, u.fault);
    for (int row = 0; row < shown.size(); ++row) {
        QListWidgetItem* item = listBox1->item(row);
        if (!item) {
            item = new QListWidgetItem;
            listBox1->addItem(item);
        }
        const int slot = shown.at(row);
        const Standing standing = bank_.standing(slot);
        const bool differs = standing == Standing::BankChanged ||
                             standing == Standing::PedalChanged ||
                             standing == Standing::BothChanged;
        const QString fault = faults.value(slot);
        item->setText(patchName(patchList.at(slot)));
        item->setData(slotRole, slot);
        item->setData(differsRole, differs);
        item->setData(standingRole, static_cast<int>(standing));
        item->setData(unsendableRole, fault);
        QStringList tip;
        if (!fault.isEmpty())
            tip << QStringLiteral("The pedal cannot take this record: %1.").arg(fault);
        if (!standingText(standing).isEmpty())
            tip << standingText(standing);
        item->setToolTip(tip.join(QLatin1Char('\n')));
    }
}

void LibrarianWindow::showPedalStatus(const QString& message) {
    if (!message.isEmpty())
        showActivity(message); // how a transfer ended stays until the next thing the row says
    else if (!transferInProgress)
        showActivity(differText(bank_.differing()));
}

void LibrarianWindow::verifyIfAsked() {
    if (verifyAfterSending())
        QTimer::singleShot(0, this,
                           [this] { guarded("compareClick", [this] { compareClick(); }); });
}

void LibrarianWindow::showSendOutcome(const SendOutcome& outcome) {
    showPedalStatus(outcome.status);
    if (!outcome.failure.isEmpty())
        prompts_.popupError(outcome.failure);
}

void LibrarianWindow::sendChangesClick() {
    trace(QStringLiteral("Send Changes to Pedal"));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    if (!confirmMixedBank(QStringLiteral("Send the changes to the pedal anyway?")))
        return;
    // A record the pedal cannot take is refused before anything goes out, the read included:
    // every slot that may turn out to be a change is checked.
    if (refuseUnsendable(bank_.slotsStanding({Standing::Unknown, Standing::BankChanged,
                                              Standing::PedalChanged, Standing::BothChanged})))
        return;
    session_.silenceMs = dumpSilenceMs;
    SendOutcome outcome;
    {
        BusyScope busy(QStringLiteral("Sending"));
        outcome = session_.sendChanges();
    }
    showSendOutcome(outcome);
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
    if (refuseWhileReceiving())
        return;
    if (isPlaceholder(patchList.value(slot))) {
        prompts_.popupInfo(
            QStringLiteral("Slot %1 holds no patch, so there is nothing to send.").arg(slot));
        return;
    }
    if (refuseUnsendable({slot}))
        return;
    session_.silenceMs = dumpSilenceMs;
    SendOutcome outcome;
    {
        BusyScope busy(QStringLiteral("Sending"));
        outcome = session_.sendPatch(slot);
    }
    showSendOutcome(outcome);
}

void LibrarianWindow::takePatchClick() {
    const QList<QListWidgetItem*> picked = listBox1->selectedItems();
    if (picked.isEmpty())
        return;
    const int slot = picked.first()->data(slotRole).toInt();
    trace(QStringLiteral("Take Patch %1 from Pedal").arg(slot));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (refuseWhileReceiving())
        return;
    // Taken from what the pedal holds now, not from what it held when last seen.
    session_.silenceMs = dumpSilenceMs;
    QString refusal;
    {
        BusyScope busy(QStringLiteral("Reading the pedal"));
        refusal = session_.takePatch(slot);
    }
    if (!refusal.isEmpty()) {
        showPedalStatus(QString());
        prompts_.popupInfo(refusal);
        return;
    }
    showPedalStatus(QStringLiteral("Took patch %1 from the pedal, as read just now.").arg(slot));
}

void LibrarianWindow::compareClick() {
    trace(QStringLiteral("Compare with Pedal"));
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    if (transferInProgress)
        return;
    if (!startFetch(FetchFor::Compare))
        showActivity(QStringLiteral("The comparison could not ask the pedal for its patches."));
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
    QObject::connect(
        action, &QAction::triggered, context, [name, handler] { guarded(name, handler); },
        Qt::QueuedConnection);
    return action;
}
} // namespace

QMenu* LibrarianWindow::patchMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true); // a greyed entry says why
    const bool idle = !transferInProgress && link_.identified();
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
    if (idle && patchesLoaded)
        changes->setToolTip(QStringLiteral("Reads the pedal, then sends the patches that changed "
                                           "here since it was last seen, and reads it back."));
    const int slot = selectedSlot();
    addQueued(menu, this,
              slot < 0 ? QStringLiteral("Send Patch to Pedal")
                       : QStringLiteral("Send Patch %1 to Pedal").arg(slot),
              idle && slot >= 0, !idle ? busyWhy : QStringLiteral("Right-click the patch to send."),
              "sendPatchClick", [this] { sendPatchClick(); });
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
    menu->addSeparator();
    QAction* verify = menu->addAction(QStringLiteral("Verify after Sending"));
    verify->setCheckable(true);
    verify->setChecked(verifyAfterSending());
    connectGuarded(verify, &QAction::toggled, this, "verify",
                   [this](bool on) { setVerifyAfterSending(on); });
    // The edits of the bank, which keep their keys outside the menu too.
    updateEditActions();
    menu->addSeparator();
    menu->addActions({renameAction, copyAction, pasteAction, swapAction});
    menu->addSeparator();
    menu->addActions({undoAction, redoAction});
    menu->addSeparator();
    addQueued(menu, this, QStringLiteral("History…"), history_ != nullptr, historyNote->toolTip(),
              "historyClick", [this] { historyClick(); });
    return menu;
}

} // namespace kv
