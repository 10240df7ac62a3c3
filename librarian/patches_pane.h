#pragma once

#include "common/tool_frame.h"
#include "core/bank.h"
#include "core/bank_edit.h"
#include "librarian/bank_model.h"
#include "librarian/patch_list_box.h"

#include <QGroupBox>

#include <functional>
#include <optional>

class QAction;

namespace kv {

class Prompts;
class StatusRow;

// The Patches pane: the bank's slots as a list (through a BankModel), and the edits made there:
// Rename, Copy, Paste, Swap, Undo and Redo with their keys, and what drag and drop brings. Every
// edit is a BankEdit the bank makes or refuses with its reason.
class PatchesPane : public QGroupBox {
    Q_OBJECT
  public:
    PatchesPane(Bank& bank, Prompts& prompts, StatusRow& status, const Fonts& fonts,
                QWidget* parent);

    PatchListBox* const list;
    BankModel* const model;

    // True while a dump comes in, after saying that edits wait for it.
    std::function<bool()> refuseWhileReceiving;
    // Whether a dump comes in now.
    std::function<bool()> receiving;

    // The slot a row shows; -1 when there is no such row.
    int slotOfRow(int row) const { return model->slotOfRow(row); }
    // The row that shows a slot; -1 when none does.
    int rowOfSlot(int slot) const;
    // The slot of the highlighted row; -1 when none.
    int selectedSlot() const { return slotOfRow(list->selectedRow()); }

    // The edits, by the context menu's entries and their keys (Undo and Redo anywhere in the
    // window that holds the pane).
    QAction* renameAction = nullptr; // F2
    QAction* copyAction = nullptr;   // Ctrl+C
    QAction* pasteAction = nullptr;  // Ctrl+V
    QAction* swapAction = nullptr;
    QAction* duplicatesAction = nullptr; // Find Duplicate Sounds
    QAction* undoAction = nullptr;       // Ctrl+Z
    QAction* redoAction = nullptr;       // Ctrl+Shift+Z, Ctrl+Y
    void renamePatchClick();
    void copyPatchClick();
    void pastePatchClick();
    void swapPatchClick();
    void findDuplicatesClick();
    // Selects the rows of these slots, the first in sight.
    void selectSlots(const QList<int>& chosen);
    void undoClick();
    void redoClick();
    // A row of the list dropped on another row, a patch from another window, a patch file.
    void movePatchTo(int fromSlot, int toRow);
    // The patches of these slots (next to each other) as one block onto a row: one edit.
    void movePatchesTo(const QList<int>& block, int toRow);
    void pasteRecordAt(const QString& record, int toRow);
    void pasteFileAt(const QString& path, int toRow);
    // Makes the edit, or says why not; false when nothing changed.
    bool applyEdit(const BankEdit& edit);
    // Whether each entry can be used now, and why not.
    void updateEditActions();

  signals:
    // The context menu was asked for at this point of the screen (the row under it highlighted).
    void menuRequested(const QPoint& at);
    // An edit changed the bank.
    void edited();

  private:
    void buildList(const Fonts& fonts);
    void buildEditActions();
    void bindDrops();
    // Undo (back) or Redo, and what the status row says of it.
    void stepHistory(bool back);
    Bank& bank_;
    Prompts& prompts_;
    StatusRow& status_;
    std::optional<QString> copied_; // the record Copy Patch took
};

} // namespace kv
