#pragma once

#include "librarian/editable_listbox.h"

#include <functional>

namespace kv {

// The Patches list: the set list's gestures, names edited on request, and patches dragged from
// row to row, from another librarian window, or from a patch file. The list only reports a drop;
// the bank decides what it does.
class PatchListBox : public EditableListbox {
    Q_OBJECT
  public:
    // What a dragged patch carries: its record (with line feed), then its slot and the window
    // it came from.
    static const QString mimeType;

    explicit PatchListBox(QWidget* parent = nullptr);

    // The record of a slot, for a drag; set by the window that holds the bank.
    std::function<QString(int slot)> recordOf;
    // The row a drag would drop on, highlighted while it hovers there; -1 when none.
    int dropRow() const { return dropRow_; }
    // The slot each row shows.
    static constexpr int slotRole = Qt::UserRole;

  signals:
    // A row of this list dropped on a row.
    void patchMoved(int fromSlot, int toRow);
    // A patch from elsewhere dropped on a row: its record, or the patch file it is in.
    void recordDropped(const QString& record, int toRow);
    void fileDropped(const QString& path, int toRow);

  protected:
    bool event(QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool takes(const QMimeData* data) const;
    int rowAt(const QPoint& position) const;
    void setDropRow(int row);
    int dropRow_ = -1;
};

} // namespace kv
