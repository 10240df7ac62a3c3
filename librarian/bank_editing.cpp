// Editing the bank from the Patches list: Rename, Copy, Paste, Swap, the moves and drops of drag
// and drop, Undo and Redo, and the title's mark for changes neither saved nor sent.

#include "librarian/librarian_window.h"

#include "core/bank_edit.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_transfer.h"
#include "core/text_file.h"
#include "core/trace.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMimeData>

namespace kv {

// Ends with a first call of updateEditActions, because the signals wired here only refresh the
// actions once something changes.
void LibrarianWindow::buildEditActions() {
    // Takes the member pointer by reference, so each call fills in the action it is given. The
    // queued slot runs after make has returned, which is why it captures the name and the handler
    // by value.
    const auto make = [this](QAction*& action, const QString& text, const QList<QKeySequence>& keys,
                             QWidget* owner, Qt::ShortcutContext context, const char* name,
                             void (LibrarianWindow::*handler)()) {
        action = new QAction(text, owner);
        action->setShortcuts(keys);
        action->setShortcutContext(context);
        action->setShortcutVisibleInContextMenu(true);
        owner->addAction(action);
        // Queued, as the menu's other entries: the menu is gone before the edit runs.
        connect(
            action, &QAction::triggered, this,
            [this, name, handler] { guarded(name, [this, handler] { (this->*handler)(); }); },
            Qt::QueuedConnection);
    };
    // With Qt::WidgetShortcut these keys work only while the list itself has the focus, so Copy
    // and Paste keep their usual meaning in text fields.
    make(renameAction, QStringLiteral("Rename Patch…"), {QKeySequence(Qt::Key_F2)}, listBox1,
         Qt::WidgetShortcut, "renamePatchClick", &LibrarianWindow::renamePatchClick);
    make(copyAction, QStringLiteral("Copy Patch"), {QKeySequence::Copy}, listBox1,
         Qt::WidgetShortcut, "copyPatchClick", &LibrarianWindow::copyPatchClick);
    make(pasteAction, QStringLiteral("Paste over Patch"), {QKeySequence::Paste}, listBox1,
         Qt::WidgetShortcut, "pastePatchClick", &LibrarianWindow::pastePatchClick);
    // No keys: Swap is reached through its menu entry alone.
    make(swapAction, QStringLiteral("Swap with…"), {}, listBox1, Qt::WidgetShortcut,
         "swapPatchClick", &LibrarianWindow::swapPatchClick);
    // Undo and Redo anywhere in the window, but not while a set list name is being typed: the
    // editor's own undo has those keys then.
    make(undoAction, QStringLiteral("Undo"), {QKeySequence(Qt::CTRL | Qt::Key_Z)}, this,
         Qt::WindowShortcut, "undoClick", &LibrarianWindow::undoClick);
    make(redoAction, QStringLiteral("Redo"),
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}, this,
         Qt::WindowShortcut, "redoClick", &LibrarianWindow::redoClick);
    connectGuarded(listBox1, &QListWidget::itemSelectionChanged, this, "edit actions",
                   [this] { updateEditActions(); });
    // The two numbers differ in kind: the first is a slot, the second a list row that movePatchTo
    // still has to turn into a slot.
    connectGuarded(listBox1, &PatchListBox::patchMoved, this, "movePatchTo",
                   [this](int from, int row) { movePatchTo(from, row); });
    connectGuarded(listBox1, &PatchListBox::recordDropped, this, "pasteRecordAt",
                   [this](const QString& record, int row) { pasteRecordAt(record, row); });
    connectGuarded(listBox1, &PatchListBox::fileDropped, this, "pasteFileAt",
                   [this](const QString& path, int row) { pasteFileAt(path, row); });
    // The hold lasts exactly as long as the name editor. Closing the editor emits editEnded before
    // the new name is passed on, so the hold is already released when the rename below reaches the
    // bank.
    connectGuarded(listBox1, &EditableListbox::editStarted, this, "rename started",
                   [this] { holdInputForEdit(true); });
    connectGuarded(listBox1, &EditableListbox::editEnded, this, "rename ended",
                   [this] { holdInputForEdit(false); });
    connectGuarded(listBox1, &EditableListbox::edited, this, "rename",
                   [this](int row, const QString& name) {
                       applyEdit(renamePatch(patchList, slotOfPatchRow(row), name));
                   });
    // The set list listens to the bank, not to the edit handlers here, so a move reaches it
    // whichever path made the bank announce it.
    connectGuarded(&bank_, &Bank::patchesMoved, this, "set list follows",
                   [this](const QList<int>& slotAfter) {
                       setList.followPatches(slotAfter);
                       showSetListRows();
                   });
    connectGuarded(&bank_, &Bank::patchesReplaced, this, "set list marks",
                   [this](const QList<int>& which, bool replaced) {
                       setList.markReplaced(which, replaced);
                       showSetListRows();
                   });
    updateEditActions();
}

// The slot comes from the item's data, not from its row number, as the two need not agree. Returns
// -1 when nothing is selected, and callers test for that before using it as an index.
int LibrarianWindow::selectedSlot() const {
    const QList<QListWidgetItem*> picked = listBox1->selectedItems();
    return picked.isEmpty() ? -1 : picked.first()->data(slotRole).toInt();
}

void LibrarianWindow::updateEditActions() {
    // One pointer stands for all six actions, since buildEditActions makes them in a single run;
    // before that there is nothing to update.
    if (!undoAction)
        return;
    const int slot = selectedSlot();
    const bool idle = !transferInProgress;
    const bool patch = slot >= 0 && !isPlaceholder(patchList.value(slot));
    // A greyed entry says why, as the menu's other entries do.
    const QString wait = QStringLiteral("Wait until the patches from the pedal have come.");
    // An empty reason means enabled. The tooltip then repeats the action's text, so where the text
    // varies, setText has to come before offer or the tooltip would show the old wording.
    const auto offer = [](QAction* action, const QString& why) {
        action->setEnabled(why.isEmpty());
        action->setToolTip(why.isEmpty() ? action->text() : why);
    };
    // The missing selection is tested first, because without a slot there is no number to name.
    // With slot 12 selected and only a placeholder in it, the result is "Slot 12 holds no patch."
    const auto onPatch = [&](const QString& verb) {
        return slot < 0 ? QStringLiteral("Right-click the patch to %1.").arg(verb)
               : !patch ? QStringLiteral("Slot %1 holds no patch.").arg(slot)
                        : QString();
    };
    offer(renameAction, !idle ? wait : onPatch(QStringLiteral("rename")));
    // Copy stays available during a transfer, as it only reads the record and leaves the bank
    // alone.
    offer(copyAction, onPatch(QStringLiteral("copy")));
    pasteAction->setText(slot < 0 ? QStringLiteral("Paste over Patch")
                                  : QStringLiteral("Paste over Patch %1").arg(slot));
    const bool copyThere =
        copied_.has_value() ||
        (QApplication::clipboard()->mimeData() &&
         QApplication::clipboard()->mimeData()->hasFormat(PatchListBox::mimeType));
    // The first reason that applies is the one shown: transfer, then selection, then missing copy.
    // A placeholder in the slot does not grey Paste, since it is the target that gets overwritten.
    offer(pasteAction, !idle        ? wait
                       : slot < 0   ? QStringLiteral("Right-click the patch to paste over.")
                       : !copyThere ? QStringLiteral("Copy a patch first.")
                                    : QString());
    offer(swapAction, !idle      ? wait
                      : slot < 0 ? QStringLiteral("Right-click the patch to swap.")
                                 : QString());
    undoAction->setText(bank_.canUndo() ? QStringLiteral("Undo ") + bank_.undoText()
                                        : QStringLiteral("Undo"));
    offer(undoAction, !idle              ? wait
                      : !bank_.canUndo() ? QStringLiteral("Nothing to undo.")
                                         : QString());
    redoAction->setText(bank_.canRedo() ? QStringLiteral("Redo ") + bank_.redoText()
                                        : QStringLiteral("Redo"));
    offer(redoAction, !idle              ? wait
                      : !bank_.canRedo() ? QStringLiteral("Nothing to redo.")
                                         : QString());
}

// Builds the title from the unmarked title_ each time, so repeated calls cannot pile up asterisks.
void LibrarianWindow::showTitle() {
    setWindowTitle(bank_.unsavedChanges() ? title_ + QStringLiteral(" *") : title_);
}

// The common way into the bank for rename, paste, swap, move and drop. Callers work out the edit
// first, but the bank gets it only after the transfer check and the edit's own refusal have been
// passed. Returns true only when the bank took it, which movePatchTo relies on.
bool LibrarianWindow::applyEdit(const BankEdit& edit) {
    if (refuseWhileReceiving())
        return false;
    if (edit.refusal) {
        showActivity(QStringLiteral("Not changed: %1.").arg(*edit.refusal));
        return false;
    }
    if (!bank_.apply(edit))
        return false;
    trace(edit.what);
    patchesLoaded = true;
    // Asked after apply, so the message counts the edit just made. When nothing differs, the
    // message is the edit's text and a full stop, with no trailing space.
    const QString differ = differText(bank_.differing());
    showActivity(edit.what + QLatin1Char('.') +
                 (differ.isEmpty() ? QString() : QLatin1Char(' ') + differ));
    return true;
}

// Only opens the editor. The rename itself happens later, when the list emits edited and that
// handler calls applyEdit.
void LibrarianWindow::renamePatchClick() {
    const int row = listBox1->currentRow();
    // Checked here as well as in applyEdit, so that nobody types a name that would then be turned
    // down.
    if (row < 0 || refuseWhileReceiving())
        return;
    if (isPlaceholder(patchList.value(slotOfPatchRow(row)))) {
        showActivity(QStringLiteral("Slot %1 holds no patch to rename.").arg(slotOfPatchRow(row)));
        return;
    }
    listBox1->start_edit(row);
}

void LibrarianWindow::copyPatchClick() {
    const int slot = selectedSlot();
    if (slot < 0 || isPlaceholder(patchList.value(slot)))
        return;
    // The window keeps its own copy of the whole record, so Paste still works after another
    // program has replaced the clipboard's contents.
    copied_ = patchList.at(slot);
    // Also for another librarian window, which pastes it the same way.
    auto* data = new QMimeData;
    data->setData(PatchListBox::mimeType, copied_->toUtf8());
    // Programs that take plain text get just the patch's name; the full record travels only under
    // the list's own type.
    data->setText(patchName(*copied_));
    // The clipboard takes ownership of data, so it must not be deleted here.
    QApplication::clipboard()->setMimeData(data);
    showActivity(QStringLiteral("Copied patch %1, \"%2\".").arg(slot).arg(patchName(*copied_)));
    // Copying changes no selection, so without this call Paste could stay greyed although there is
    // now something to paste.
    updateEditActions();
}

void LibrarianWindow::pastePatchClick() {
    const int slot = selectedSlot();
    if (slot < 0)
        return;
    // What another window copied, where it is on the clipboard; else this window's copy.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // Starts from this window's copy and is overridden only if the clipboard holds a record. After
    // plain text is copied elsewhere, hasFormat is false and copied_ is pasted.
    std::optional<QString> record = copied_;
    if (data && data->hasFormat(PatchListBox::mimeType))
        record = QString::fromUtf8(data->data(PatchListBox::mimeType));
    if (!record)
        return;
    applyEdit(pastePatch(patchList, *record, slot));
}

void LibrarianWindow::swapPatchClick() {
    const int slot = selectedSlot();
    if (slot < 0 || refuseWhileReceiving())
        return;
    // Suggests the next slot: 6 for slot 5. For the last slot, maxPatch, it suggests 0, as slot +
    // 1 would lie outside the range.
    const auto other = prompts_.askNumber(
        QStringLiteral("Swap with…"),
        QStringLiteral("Swap the patch in slot %1 with the patch in slot:").arg(slot),
        slot == maxPatch ? 0 : slot + 1, 0, maxPatch);
    if (!other)
        return;
    // The edit is worked out from patchList as it stands after the prompt, and applyEdit checks
    // again for a transfer that may have begun meanwhile.
    applyEdit(swapPatches(patchList, slot, *other));
}

void LibrarianWindow::undoClick() {
    stepHistory(true);
}

void LibrarianWindow::redoClick() {
    stepHistory(false);
}

// The availability check is repeated here because the actions are queued: the history can have
// changed between the key press and this call.
void LibrarianWindow::stepHistory(bool back) {
    if (refuseWhileReceiving() || !(back ? bank_.canUndo() : bank_.canRedo()))
        return;
    // Must be read before the step: afterwards undoText and redoText describe the next step, not
    // the one just taken.
    const QString what = back ? bank_.undoText() : bank_.redoText();
    trace((back ? QStringLiteral("Undo ") : QStringLiteral("Redo ")) + what);
    back ? bank_.undo() : bank_.redo();
    const QString differ = differText(bank_.differing());
    showActivity((back ? QStringLiteral("Undone: %1.") : QStringLiteral("Redone: %1.")).arg(what) +
                 (differ.isEmpty() ? QString() : QLatin1Char(' ') + differ));
}

// Dropping a patch on its own slot ends here, so it makes no edit and leaves nothing to undo.
void LibrarianWindow::movePatchTo(int fromSlot, int toRow) {
    const int to = slotOfPatchRow(toRow);
    if (to < 0 || to == fromSlot)
        return;
    // The highlight goes to the row where the patch landed, but only if the move was applied;
    // after a refusal it stays put.
    if (applyEdit(movePatch(patchList, fromSlot, to)))
        listBox1->setCurrentRow(toRow);
}

// A dropped record takes the same path as one from the clipboard, with the same refusals. A row
// without a slot is ignored.
void LibrarianWindow::pasteRecordAt(const QString& record, int toRow) {
    const int to = slotOfPatchRow(toRow);
    if (to >= 0)
        applyEdit(pastePatch(patchList, record, to));
}

void LibrarianWindow::pasteFileAt(const QString& path, int toRow) {
    const int to = slotOfPatchRow(toRow);
    if (to < 0)
        return;
    // Read and checked as Load from Disk reads a file.
    const auto lines = readTextFileOrTell(prompts_, path, patchFileLines);
    if (!lines)
        return;
    const PatchFileContent file = parsePatchFile(*lines);
    // A file that parses but holds no records is refused too, because droppedRecord needs at least
    // one to pick from.
    if (file.status != PatchFileContent::Status::Ok || file.records.isEmpty()) {
        prompts_.popupError(badPatchFileText);
        return;
    }
    // However many records the file holds, one is pasted, picked with the target slot in view;
    // this is a single edit.
    applyEdit(pastePatch(patchList, droppedRecord(file.records, to), to));
}

} // namespace kv
