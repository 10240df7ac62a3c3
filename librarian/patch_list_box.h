#pragma once

#include "librarian/editable_listbox.h"

#include <QElapsedTimer>

#include <functional>

class QTimer;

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
    // A drag of this list's rows also carries their slots, "3,4,5", then the program it came
    // from: the Set List takes them from the same program only.
    static const QString rowsMimeType;
    // The slots a drag of rows carries, when it comes from this program; empty otherwise.
    static QList<int> draggedSlots(const QMimeData* data);

    explicit PatchListBox(QWidget* parent = nullptr);

    // The record of a slot, for a drag; set by the window that holds the bank.
    std::function<QString(int slot)> recordOf;
    // The row a drag would drop on, highlighted while it hovers there; -1 when none.
    int dropRow() const { return dropRow_; }
    // The slot each row shows.
    static constexpr int slotRole = Qt::UserRole;

    // What a drag of the highlighted rows carries.
    QMimeData* dragData() const;

  signals:
    // A row of this list dropped on a row.
    void patchMoved(int fromSlot, int toRow);
    // Rows of this list (their slots, top to bottom) dropped on a row.
    void patchesMoved(const QList<int>& block, int toRow);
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
    void keyboardSearch(const QString& search) override;

  private:
    bool takes(const QMimeData* data) const;
    int rowAt(const QPoint& position) const;
    void setDropRow(int row);
    // Scrolls while a drag is near or past an edge: slowly at the edge, faster the farther the
    // pointer is past it.
    void scrollWhileDragging();
    int dropRow_ = -1;
    QTimer* dragScroll_ = nullptr;
    bool dragInside_ = false;
    QPoint dragAt_;         // where a drag over the list was last heard of, in the viewport
    bool dragging_ = false; // a drag of this list's own rows is under way
    double scrollCarry_ = 0;
    QElapsedTimer scrollClock_;
    QString typed_; // the letters of a type-to-find
    QElapsedTimer typedClock_;
};

} // namespace kv
