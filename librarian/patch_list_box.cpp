#include "librarian/patch_list_box.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace kv {

const QString PatchListBox::mimeType = QStringLiteral("application/x-kestova-patch");
const QString PatchListBox::rowsMimeType = QStringLiteral("application/x-kestova-patch-rows");

namespace {
// Which window a drag came from: this process and this list.
QByteArray origin(const QObject* list) {
    return QByteArray::number(QApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(list));
}
} // namespace

PatchListBox::PatchListBox(QWidget* parent) : EditableListbox(parent, Editing::OnRequest) {
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false); // the target row is highlighted instead
    // Shift + click takes a range of rows, to move as a block; Control + click keeps its own
    // meaning (the list's gestures take it first).
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Near the edges while dragging the list scrolls by itself, at a pace of its own.
    setAutoScroll(false);
    setAutoScrollMargin(24);
    dragScroll_ = new QTimer(this);
    dragScroll_->setInterval(16);
    connect(dragScroll_, &QTimer::timeout, this, [this] { scrollWhileDragging(); });
}

QList<int> PatchListBox::draggedSlots(const QMimeData* data) {
    QList<int> taken;
    if (!data || !data->hasFormat(rowsMimeType))
        return taken;
    const QList<QByteArray> lines = data->data(rowsMimeType).split('\n');
    if (lines.size() < 2 || lines.at(1) != QByteArray::number(QApplication::applicationPid()))
        return taken;
    for (const QByteArray& slot : lines.at(0).split(',')) {
        bool ok = false;
        const int number = slot.toInt(&ok);
        if (!ok)
            return {};
        taken << number;
    }
    return taken;
}

QMimeData* PatchListBox::dragData() const {
    const int row = selectedRow();
    if (row < 0 || !recordOf)
        return nullptr;
    const int slot = rowData(row, slotRole).toInt();
    const QString record = recordOf(slot);
    auto* data = new QMimeData;
    data->setData(mimeType, record.toUtf8() + QByteArray::number(slot) + '\n' + origin(this));
    QByteArrayList carried;
    for (const int each : selectedRows())
        carried << QByteArray::number(rowData(each, slotRole).toInt());
    data->setData(rowsMimeType,
                  carried.join(',') + '\n' + QByteArray::number(QApplication::applicationPid()));
    data->setText(rowText(row));
    return data;
}

bool PatchListBox::event(QEvent* event) {
    // The list would take Copy for its own (the row's text to the clipboard); the window's
    // Copy Patch and Paste over Patch have those keys.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Paste)) {
            event->ignore();
            return true;
        }
    }
    return EditableListbox::event(event);
}

void PatchListBox::startDrag(Qt::DropActions) {
    QMimeData* data = dragData();
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    dragging_ = true;
    scrollCarry_ = 0;
    scrollClock_.start();
    dragScroll_->start();
    // Always a copy: the list never removes rows itself; the bank redraws them.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    dragging_ = false;
    dragInside_ = false;
    dragScroll_->stop();
    setDropRow(-1);
}

void PatchListBox::scrollWhileDragging() {
    // Where the pointer is: as the drag last told, or, once it has left the list during a drag
    // of its own rows, where the pointer is on the screen.
    const QPoint at = dragInside_ ? dragAt_ : viewport()->mapFromGlobal(QCursor::pos());
    const int band = autoScrollMargin();
    const int height = viewport()->height();
    const double seconds = static_cast<double>(scrollClock_.restart()) / 1000.0;
    int depth = 0; // how far into the edge's band, or past it
    int direction = 0;
    if (at.y() < band) {
        depth = band - at.y();
        direction = -1;
    } else if (at.y() > height - band) {
        depth = at.y() - (height - band);
        direction = 1;
    }
    const bool beside = at.x() > -band && at.x() < viewport()->width() + band;
    if (direction == 0 || !beside || (!dragInside_ && !dragging_)) {
        scrollCarry_ = 0;
        return;
    }
    // Two rows a second at the band's inner edge, about twenty at the list's edge, and more the
    // farther past it, up to a hundred and fifty.
    const double rowsPerSecond = std::min(150.0, 2.0 + 0.75 * depth);
    scrollCarry_ += rowsPerSecond * std::min(seconds, 0.1);
    const int rows = static_cast<int>(scrollCarry_);
    if (rows == 0)
        return;
    scrollCarry_ -= rows;
    const int step = verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                         ? std::max(1, sizeHintForRow(0))
                         : 1;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + direction * rows * step);
    if (dragInside_)
        setDropRow(rowAt(dragAt_));
}

void PatchListBox::keyboardSearch(const QString& search) {
    // Typed letters go to the next patch whose name holds them, any case; letters typed in a
    // quick run make one word.
    if (!typedClock_.isValid() || typedClock_.elapsed() > QApplication::keyboardInputInterval())
        typed_.clear();
    typedClock_.start();
    const bool more = !typed_.isEmpty();
    typed_ += search;
    const int rows = count();
    if (rows == 0 || typed_.trimmed().isEmpty())
        return;
    // A word being typed may stay on the row it found; a new one looks past it.
    const int current = currentRow();
    const int from = current < 0 ? 0 : (more ? current : current + 1);
    for (int i = 0; i < rows; ++i) {
        const int row = (from + i) % rows;
        if (rowText(row).contains(typed_, Qt::CaseInsensitive)) {
            setCurrentRow(row);
            scrollToRow(row);
            return;
        }
    }
}

bool PatchListBox::takes(const QMimeData* data) const {
    if (data->hasFormat(mimeType))
        return true;
    const QList<QUrl> urls = data->urls();
    return urls.size() == 1 && urls.first().isLocalFile();
}

int PatchListBox::rowAt(const QPoint& position) const {
    return indexAt(position).row();
}

void PatchListBox::setDropRow(int row) {
    if (row == dropRow_)
        return;
    dropRow_ = row;
    viewport()->update();
}

void PatchListBox::dragEnterEvent(QDragEnterEvent* event) {
    if (!takes(event->mimeData())) {
        event->ignore();
        return;
    }
    setDropRow(rowAt(event->position().toPoint()));
    dragInside_ = true;
    dragAt_ = event->position().toPoint();
    if (!dragScroll_->isActive()) {
        scrollCarry_ = 0;
        scrollClock_.start();
        dragScroll_->start();
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void PatchListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (!takes(event->mimeData())) {
        event->ignore();
        return;
    }
    // The view scrolls when the pointer nears its edge (scrollWhileDragging).
    dragInside_ = true;
    dragAt_ = event->position().toPoint();
    const int row = rowAt(event->position().toPoint());
    setDropRow(row);
    event->setDropAction(Qt::CopyAction);
    if (row >= 0)
        event->accept();
    else
        event->ignore();
}

void PatchListBox::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropRow(-1);
    dragInside_ = false;
    if (!dragging_)
        dragScroll_->stop(); // another's drag: its end is not heard of here
    EditableListbox::dragLeaveEvent(event);
}

void PatchListBox::dropEvent(QDropEvent* event) {
    const int row = rowAt(event->position().toPoint());
    setDropRow(-1);
    dragInside_ = false;
    if (!dragging_)
        dragScroll_->stop();
    const QMimeData* data = event->mimeData();
    if (row < 0 || !takes(data)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    if (data->hasFormat(mimeType)) {
        const QByteArray bytes = data->data(mimeType);
        const qsizetype recordEnd = bytes.indexOf('\n');
        const qsizetype slotEnd = bytes.indexOf('\n', recordEnd + 1);
        if (recordEnd < 0 || slotEnd < 0)
            return;
        const QString record = QString::fromUtf8(bytes.left(recordEnd + 1));
        const int slot = bytes.mid(recordEnd + 1, slotEnd - recordEnd - 1).toInt();
        const QList<int> block = draggedSlots(data);
        if (bytes.mid(slotEnd + 1) == origin(this) && block.size() > 1)
            emit patchesMoved(block, row);
        else if (bytes.mid(slotEnd + 1) == origin(this))
            emit patchMoved(slot, row);
        else
            emit recordDropped(record, row);
        return;
    }
    emit fileDropped(data->urls().first().toLocalFile(), row);
}

void PatchListBox::paintEvent(QPaintEvent* event) {
    EditableListbox::paintEvent(event);
    if (dropRow_ < 0 || dropRow_ >= count())
        return;
    // The row a drop would land on: framed in the highlight colour.
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.drawRect(rowRect(dropRow_).adjusted(1, 1, -1, -1));
}

} // namespace kv
