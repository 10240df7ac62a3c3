// The Patches pane: the list over the bank, and the edits made there with their keys, by drag
// and drop, and undone or redone.

#include "librarian/patches_pane.h"

#include "common/prompts.h"
#include "core/bank_compare.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wording.h"
#include "librarian/duplicates_dialog.h"
#include "librarian/pane_frame.h"
#include "librarian/patch_row_delegate.h"
#include "librarian/status_row.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMimeData>

namespace kv {

// Shows the bank's slots as a list and turns keys, menu entries, drops and names typed in place
// into changes of the bank. An edit is first worked out as a BankEdit from the bank's records,
// then handed to applyEdit, which refuses it during a transfer, applies it and reports it; undo
// and redo take their own way through stepHistory. Rows and slots are different numbers, so
// handlers convert with slotOfRow and rowOfSlot before they touch records or the highlight. The
// list gets its model before the actions are made, because making them ends with a first update
// that asks for the selected slot. The bank is held by reference and must outlive the pane.
PatchesPane::PatchesPane(Bank& bank, Prompts& prompts, StatusRow& status, const Fonts& fonts,
                         QWidget* parent)
    : QGroupBox(QStringLiteral("Patches"), parent), list(new PatchListBox(this)),
      model(new BankModel(bank, this)), bank_(bank), prompts_(prompts), status_(status) {
    buildList(fonts);
    buildEditActions();
    bindDrops();
}

void PatchesPane::buildList(const Fonts& fonts) {
    list->setModel(model);
    // Looks the record up when it is asked for, so a drag carries the slot's record as it is then
    // and not as it was when the list was built.
    list->recordOf = [this](int slot) { return bank_.records().value(slot); };
    list->setAccessibleName(QStringLiteral("Patches"));
    frameList(this, list, fonts);
    // Shift + click takes a range of rows, to move as a block.
    list->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Slot numbers and marks of what differs from the pedal, in a gutter the list makes room for.
    list->setItemDelegate(new PatchRowDelegate(BankModel::SlotRole, BankModel::StandingRole,
                                               BankModel::UnsendableRole, list));
    QFont small = fonts.helv14;
    // The gutter is measured for a font three quarters the size of the list's: 16 points give 12.
    // The list's width and the editor's indent use the same measure, so they must change together.
    // The width is added to what the list already has, so running this twice would widen it twice.
    small.setPointSizeF(small.pointSizeF() * 0.75);
    list->setFixedWidth(list->width() + PatchRowDelegate::gutterWidth(small));
    list->setEditorIndent(PatchRowDelegate::gutterWidth(small)); // the slot stays seen
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connectGuarded(list, &QWidget::customContextMenuRequested, this, "patch menu",
                   [this](const QPoint& at) {
                       // The menu acts on the row under the pointer, so that row is the one
                       // highlighted.
                       const int row = list->indexAt(at).row();
                       // A click below the last row gives -1 and leaves the highlight alone; the
                       // menu still opens, for whatever was selected before.
                       if (row >= 0)
                           list->setCurrentRow(row);
                       // The position is in the viewport's coordinates, as indexAt expects, so it
                       // is mapped from the viewport and not from the list's frame.
                       emit menuRequested(list->viewport()->mapToGlobal(at));
                   });
    connectGuarded(&bank_, &Bank::changed, this, "edit actions", [this] { updateEditActions(); });
}

// The signals name their source by slot but their target by row, so the handlers convert only the
// target.
void PatchesPane::bindDrops() {
    connectGuarded(list, &PatchListBox::patchMoved, this, "movePatchTo",
                   [this](int from, int row) { movePatchTo(from, row); });
    connectGuarded(list, &PatchListBox::patchesMoved, this, "movePatchesTo",
                   [this](const QList<int>& block, int row) { movePatchesTo(block, row); });
    connectGuarded(list, &PatchListBox::recordDropped, this, "pasteRecordAt",
                   [this](const QString& record, int row) { pasteRecordAt(record, row); });
    connectGuarded(list, &PatchListBox::fileDropped, this, "pasteFileAt",
                   [this](const QString& path, int row) { pasteFileAt(path, row); });
    connectGuarded(list, &EditableListbox::edited, this, "rename",
                   [this](int row, const QString& name) {
                       // The result is not needed: applyEdit itself tells the user of a refusal,
                       // and the list shows what the bank holds.
                       applyEdit(renamePatch(bank_.records(), slotOfRow(row), name));
                   });
}

void PatchesPane::buildEditActions() {
    // Creates the action in the member passed by reference and ties it to a handler of this class.
    // The owner decides where the keys work, together with the shortcut context.
    const auto make = [this](QAction*& action, const QString& text, const QList<QKeySequence>& keys,
                             QWidget* owner, Qt::ShortcutContext context, const char* name,
                             void (PatchesPane::*handler)()) {
        action = new QAction(text, owner);
        action->setShortcuts(keys);
        action->setShortcutContext(context);
        action->setShortcutVisibleInContextMenu(true);
        // A shortcut works only through a widget that holds the action; being its parent is not
        // enough.
        owner->addAction(action);
        // Queued, as the menu's other entries: the menu is gone before the edit runs.
        connect(
            action, &QAction::triggered, this,
            [this, name, handler] { guarded(name, [this, handler] { (this->*handler)(); }); },
            Qt::QueuedConnection);
    };
    // With Qt::WidgetShortcut the keys act only while the list itself has the focus. While a name
    // is typed in an editor inside it, copy and paste stay with the editor.
    make(renameAction, QStringLiteral("Rename Patch…"), {QKeySequence(Qt::Key_F2)}, list,
         Qt::WidgetShortcut, "renamePatchClick", &PatchesPane::renamePatchClick);
    make(copyAction, QStringLiteral("Copy Patch"), {QKeySequence::Copy}, list, Qt::WidgetShortcut,
         "copyPatchClick", &PatchesPane::copyPatchClick);
    make(pasteAction, QStringLiteral("Paste over Patch"), {QKeySequence::Paste}, list,
         Qt::WidgetShortcut, "pastePatchClick", &PatchesPane::pastePatchClick);
    make(swapAction, QStringLiteral("Swap with…"), {}, list, Qt::WidgetShortcut, "swapPatchClick",
         &PatchesPane::swapPatchClick);
    make(duplicatesAction, QStringLiteral("Find Duplicate Sounds"), {}, list, Qt::WidgetShortcut,
         "findDuplicatesClick", &PatchesPane::findDuplicatesClick);

    // Undo and Redo anywhere in the window, but not while a set list name is being typed: the
    // editor's own undo has those keys then.
    QWidget* window = parentWidget();
    // The owner here is the parent the pane was built with, so the pane needs its parent at
    // construction, before this runs.
    make(undoAction, QStringLiteral("Undo"), {QKeySequence(Qt::CTRL | Qt::Key_Z)}, window,
         Qt::WindowShortcut, "undoClick", &PatchesPane::undoClick);
    make(redoAction, QStringLiteral("Redo"),
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
         window, Qt::WindowShortcut, "redoClick", &PatchesPane::redoClick);
    connectGuarded(list, &GestureListBox::rowSelectionChanged, this, "edit actions",
                   [this] { updateEditActions(); });
    updateEditActions();
}

// Runs when the bank or the selected row changes, but no signal tells it of a new clipboard. That
// is why patchMenu calls it before showing the actions, and copyPatchClick after copying.
void PatchesPane::updateEditActions() {
    // buildList connects Bank::changed before the actions exist, so a null action means there is
    // nothing to update yet.
    if (!undoAction)
        return;
    const int slot = selectedSlot();
    // The callback is optional, and a pane without one counts as idle.
    const bool idle = !(receiving && receiving());
    const bool patch = slot >= 0 && !isPlaceholder(bank_.records().value(slot));
    // A greyed entry says why, as the menu's other entries do.
    const QString wait = QStringLiteral("Wait until the patches from the pedal have come.");
    // One text decides both state and tooltip: empty enables the action, and anything else greys
    // it and is shown as the reason. The tooltip of an enabled action is its text, so setText must
    // come before offer.
    const auto offer = [](QAction* action, const QString& why) {
        action->setEnabled(why.isEmpty());
        action->setToolTip(why.isEmpty() ? action->text() : why);
    };
    const auto onPatch = [&](const QString& verb) {
        return slot < 0 ? QStringLiteral("Right-click the patch to %1.").arg(verb)
               : !patch ? QStringLiteral("Slot %1 holds no patch.").arg(slot)
                        : QString();
    };
    offer(renameAction, !idle ? wait : onPatch(QStringLiteral("rename")));
    // Copying only reads the bank, so it stays available during a transfer, unlike the actions
    // that would change it.
    offer(copyAction, onPatch(QStringLiteral("copy")));
    const bool anyPatch = std::any_of(bank_.records().begin(), bank_.records().end(),
                                      [](const QString& r) { return !isPlaceholder(r); });
    offer(duplicatesAction, !idle      ? wait
                            : anyPatch ? QString()
                                       : QStringLiteral("Load or get patches first."));
    pasteAction->setText(slot < 0 ? QStringLiteral("Paste over Patch")
                                  : QStringLiteral("Paste over Patch %1").arg(slot));
    const bool copyThere =
        copied_.has_value() ||
        (QApplication::clipboard()->mimeData() &&
         QApplication::clipboard()->mimeData()->hasFormat(PatchListBox::mimeType));
    // The reasons are tried in order and the first that holds is shown: during a transfer with no
    // row selected, the user is told to wait, not to right-click.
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

// True only when the bank took the edit, which callers rely on before they move the highlight. The
// transfer is tested first, then the edit's own refusal, which is put in the status row.
bool PatchesPane::applyEdit(const BankEdit& edit) {
    if ((refuseWhileReceiving && refuseWhileReceiving()))
        return false;
    if (edit.refusal) {
        status_.say(QStringLiteral("Not changed: %1.").arg(*edit.refusal));
        return false;
    }
    // An edit the bank does not apply ends here with no trace, signal or message.
    if (!bank_.apply(edit))
        return false;
    trace(edit.what);
    emit edited();
    // Counted after the edit, so the message gives the new state. With nothing differing it is
    // just the edit's text and a full stop; otherwise the count follows after a space.
    const QString differ = differText(bank_.differing());
    status_.say(edit.what + QLatin1Char('.') +
                (differ.isEmpty() ? QString() : QLatin1Char(' ') + differ));
    return true;
}

void PatchesPane::renamePatchClick() {
    const int row = list->currentRow();
    // Tested before the editor opens, so no name is typed in vain. applyEdit tests again when the
    // name comes back, as a transfer may have started in between.
    if (row < 0 || (refuseWhileReceiving && refuseWhileReceiving()))
        return;
    if (isPlaceholder(bank_.records().value(slotOfRow(row)))) {
        status_.say(QStringLiteral("Slot %1 holds no patch to rename.").arg(slotOfRow(row)));
        return;
    }
    list->start_edit(row);
}

void PatchesPane::copyPatchClick() {
    const int slot = selectedSlot();
    if (slot < 0 || isPlaceholder(bank_.records().value(slot)))
        return;
    // A copy of the text and not a reference to the slot, so later edits of that slot do not
    // change what is pasted.
    copied_ = bank_.records().at(slot);
    // Also for another librarian window, which pastes it the same way.
    auto* data = new QMimeData;
    // The record travels under the list's own type, while the plain text is only the patch's name,
    // which is what a text editor would paste. The clipboard takes ownership of the data, so it is
    // not deleted here.
    data->setData(PatchListBox::mimeType, copied_->toUtf8());
    data->setText(patchName(*copied_));
    QApplication::clipboard()->setMimeData(data);
    status_.say(QStringLiteral("Copied patch %1, \"%2\".").arg(slot).arg(patchName(*copied_)));
    // Copying changes neither the bank nor the selection, so no signal would enable Paste.
    updateEditActions();
}

void PatchesPane::pastePatchClick() {
    const int slot = selectedSlot();
    if (slot < 0)
        return;
    // What another window copied, where it is on the clipboard; else this window's copy.
    const QMimeData* data = QApplication::clipboard()->mimeData();
    // The clipboard wins over copied_. If another program has since put plain text there, the
    // patch type is missing and this window's copy is still pasted.
    std::optional<QString> record = copied_;
    if (data && data->hasFormat(PatchListBox::mimeType))
        record = QString::fromUtf8(data->data(PatchListBox::mimeType));
    if (!record)
        return;
    applyEdit(pastePatch(bank_.records(), *record, slot));
}

void PatchesPane::swapPatchClick() {
    const int slot = selectedSlot();
    if (slot < 0 || (refuseWhileReceiving && refuseWhileReceiving()))
        return;
    // Suggests the next slot, wrapping at the end: slot 5 suggests 6, and maxPatch suggests 0. The
    // callback describes the slot being chosen from the bank's present records.
    const auto other = prompts_.askSlot(
        QStringLiteral("Swap with…"),
        QStringLiteral("Swap the patch in slot %1 with the patch in slot:").arg(slot),
        slot == maxPatch ? 0 : slot + 1,
        [this](int chosen) { return slotHoldsText(bank_.records(), chosen); });
    if (!other)
        return;
    applyEdit(swapPatches(bank_.records(), slot, *other));
}

void PatchesPane::findDuplicatesClick() {
    trace(QStringLiteral("Find Duplicate Sounds"));
    const QList<QList<int>> groups = duplicateSounds(bank_.records());
    if (groups.isEmpty()) {
        status_.say(QStringLiteral("No two patches in the bank sound the same."));
        return;
    }
    auto* dialog = new DuplicatesDialog(groups, bank_.records(), window());
    // The groups are the bank's as it was: after any change they would point at other patches.
    connect(&bank_, &Bank::changed, dialog, &QWidget::close);
    connectGuarded(dialog, &DuplicatesDialog::groupChosen, this, "duplicate group",
                   [this](const QList<int>& chosen) { selectSlots(chosen); });
    status_.say(
        QStringLiteral("%1 of patches sound the same.")
            .arg(counted(groups.size(), QStringLiteral("group"), QStringLiteral("groups"))));
    dialog->show();
    // Chosen only after groupChosen is connected, so a signal sent for the first group reaches
    // selectSlots. There is a first group, because an empty result returned earlier.
    dialog->groupList->setCurrentRow(0);
}

// Highlights rows that need not be adjacent, such as those of slots 3, 9 and 20. The list's
// ContiguousSelection limits what clicks can select, so the rows go straight to the selection
// model. Slots without a row are skipped, and if none has one the highlight stays as it was.
void PatchesPane::selectSlots(const QList<int>& chosen) {
    QItemSelection rows;
    int first = -1;
    for (const int slot : chosen)
        if (const int row = rowOfSlot(slot); row >= 0) {
            rows.select(list->rowIndex(row), list->rowIndex(row));
            first = first < 0 ? row : first;
        }
    if (first < 0)
        return;
    list->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current row without touching the selection just made; a plain change of
    // row could reduce it to one.
    list->selectionModel()->setCurrentIndex(list->rowIndex(first), QItemSelectionModel::NoUpdate);
    list->scrollToRow(first);
}

void PatchesPane::undoClick() {
    stepHistory(true);
}

void PatchesPane::redoClick() {
    stepHistory(false);
}

// Serves both directions, and does nothing during a transfer or when there is no step to take.
void PatchesPane::stepHistory(bool back) {
    if ((refuseWhileReceiving && refuseWhileReceiving()) ||
        !(back ? bank_.canUndo() : bank_.canRedo()))
        return;
    // Read before the step, because afterwards undoText and redoText would speak of other edits.
    const QString what = back ? bank_.undoText() : bank_.redoText();
    trace((back ? QStringLiteral("Undo ") : QStringLiteral("Redo ")) + what);
    back ? bank_.undo() : bank_.redo();
    const QString differ = differText(bank_.differing());
    status_.say((back ? QStringLiteral("Undone: %1.") : QStringLiteral("Redone: %1.")).arg(what) +
                (differ.isEmpty() ? QString() : QLatin1Char(' ') + differ));
}

// A drop outside the rows gives a negative slot, and a drop on the patch's own row changes
// nothing; neither reaches the bank, so no undo step is made. The highlight follows the patch only
// if the edit was applied.
void PatchesPane::movePatchTo(int fromSlot, int toRow) {
    const int to = slotOfRow(toRow);
    if (to < 0 || to == fromSlot)
        return;
    if (applyEdit(movePatch(bank_.records(), fromSlot, to)))
        list->setCurrentRow(toRow);
}

// Searches the rows in turn and gives -1 when none shows the slot.
int PatchesPane::rowOfSlot(int slot) const {
    for (int row = 0; row < list->count(); ++row)
        if (slotOfRow(row) == slot)
            return row;
    return -1;
}

void PatchesPane::movePatchesTo(const QList<int>& block, int toRow) {
    const int to = slotOfRow(toRow);
    if (to < 0 || block.isEmpty())
        return;
    // Compares the span with the count: slots 3, 4, 5 give 5 - 3 + 1 = 3, which matches, while 3
    // and 5 give 3 for two slots and are refused. This relies on the slots being in ascending
    // order without repeats.
    if (block.last() - block.first() + 1 != block.size()) {
        status_.say(QStringLiteral("Only patches in block next to each other move as a block."));
        return;
    }
    const BankEdit edit = movePatches(bank_.records(), block.first(), block.last(), to);
    if (!applyEdit(edit))
        return;
    // The block stays highlighted where it went.
    const int first = static_cast<int>(edit.slotAfter.value(block.first()));
    const int last = static_cast<int>(edit.slotAfter.value(block.last()));
    const int firstRow = rowOfSlot(first), lastRow = rowOfSlot(last);
    if (firstRow < 0 || lastRow < 0)
        return;
    // The current row is set first, since that can change the selection; the whole block is
    // selected after it.
    list->setCurrentRow(firstRow);
    list->selectionModel()->select(
        QItemSelection(list->rowIndex(firstRow), list->rowIndex(lastRow)),
        QItemSelectionModel::ClearAndSelect);
}

void PatchesPane::pasteRecordAt(const QString& record, int toRow) {
    const int to = slotOfRow(toRow);
    // Takes the same way as Paste, so a dropped record meets the same checks and can be undone
    // alike.
    if (to >= 0)
        applyEdit(pastePatch(bank_.records(), record, to));
}

void PatchesPane::pasteFileAt(const QString& path, int toRow) {
    const int to = slotOfRow(toRow);
    // Tested before the file is read, so a drop outside the rows opens nothing and shows no error.
    if (to < 0)
        return;
    // Read and checked as Load from Disk reads a file.
    const auto lines = readTextFileOrTell(prompts_, path, patchFileLines);
    // The reader has already told the user why it failed, so nothing is added here.
    if (!lines)
        return;
    const PatchFileContent file = parsePatchFile(*lines);
    // A file that parses but holds no records is refused too, so droppedRecord always has at least
    // one to choose from.
    if (file.status != PatchFileContent::Status::Ok || file.records.isEmpty()) {
        prompts_.popupError(badPatchFileText);
        return;
    }
    // The target slot is used twice: droppedRecord takes it to choose among the file's records,
    // and pastePatch to place the chosen one. Only that single slot is pasted over, however many
    // records the file holds.
    applyEdit(pastePatch(bank_.records(), droppedRecord(file.records, to), to));
}

} // namespace kv
