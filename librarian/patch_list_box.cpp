#include "librarian/patch_list_box.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace kv {

const QString PatchListBox::mimeType = QStringLiteral("application/x-kestova-patch");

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
    setAutoScroll(true);          // near the edges while dragging
    setAutoScrollMargin(24);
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
    const int row = selectedRow();
    if (row < 0 || !recordOf)
        return;
    const int slot = rowData(row, slotRole).toInt();
    const QString record = recordOf(slot);
    auto* data = new QMimeData;
    data->setData(mimeType, record.toUtf8() + QByteArray::number(slot) + '\n' + origin(this));
    data->setText(rowText(row));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // Always a copy: the list never removes rows itself; the bank redraws them.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
    setDropRow(-1);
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
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void PatchListBox::dragMoveEvent(QDragMoveEvent* event) {
    if (!takes(event->mimeData())) {
        event->ignore();
        return;
    }
    // The view scrolls when the pointer nears its edge.
    EditableListbox::dragMoveEvent(event);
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
    EditableListbox::dragLeaveEvent(event);
}

void PatchListBox::dropEvent(QDropEvent* event) {
    const int row = rowAt(event->position().toPoint());
    setDropRow(-1);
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
        if (bytes.mid(slotEnd + 1) == origin(this))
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
