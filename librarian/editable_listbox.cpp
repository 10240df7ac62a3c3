#include "editable_listbox.h"

#include "set_list.h"
#include "tool_frame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>

GestureListBox::GestureListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void GestureListBox::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        emit controlLeftPressed();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return; // only the left button highlights a row
    QListWidget::mousePressEvent(event);
}

void GestureListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        emit rightDoubleClicked();
        return;
    }
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        QListWidget::mouseDoubleClickEvent(event);
        emit leftDoubleClicked();
    }
}

EditableListbox::EditableListbox(QWidget* parent) : GestureListBox(parent) {}

void EditableListbox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        _start_edit(event->position().toPoint());
        return; // the double click gets no further handling by the list
    }
    GestureListBox::mouseDoubleClickEvent(event);
}

void EditableListbox::_start_edit(const QPoint& position)
{
    if (count() == 0)
        return;
    // The row nearest the pointer: below the last row that is the last row.
    int row = indexAt(position).row();
    if (row < 0)
        row = position.y() < visualItemRect(item(0)).top() ? 0 : count() - 1;
    start_edit(row);
}

void EditableListbox::start_edit(int row)
{
    if (row < 0 || row >= count() || editor_)
        return;
    edit_item = row;
    QListWidgetItem* target = item(row);
    scrollToItem(target);
    const QRect box = visualItemRect(target);

    auto* editor = new QLineEdit(this);
    editor_ = editor;
    editor->setFont(kv::Fonts::make().helv12);
    editor->setFrame(false);
    editor->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(highlight); }"));
    // Only what a patch record can carry in its name field.
    editor->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x20-\\x2B\\x2D-\\x7E]*")), editor));
    emit editStarted(row);
    clearSelection();

    editor->setText(target->text());
    editor->selectAll();
    const QPoint top = viewport()->mapTo(this, box.topLeft());
    editor->setGeometry(0, top.y(), width() - 1, editor->sizeHint().height());
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    // The grab: nothing else gets input until Enter or Escape. The toolkit's grabs route the mouse
    // and keys to the editor; the filter catches what is sent to other widgets directly.
    editor->grabMouse();
    editor->grabKeyboard();
    qApp->installEventFilter(this);
}

void EditableListbox::accept_edit()
{
    if (!editor_)
        return;
    const QString name = fitName(editor_->text());
    const int row = edit_item;
    closeNameEditor();
    if (row >= 0 && row < count()) {
        item(row)->setText(name);
        emit edited(row, name);
    }
}

void EditableListbox::cancel_edit() { closeNameEditor(); }

void EditableListbox::closeNameEditor()
{
    qApp->removeEventFilter(this);
    if (editor_) {
        editor_->releaseMouse();
        editor_->releaseKeyboard();
        editor_->hide();
        editor_->deleteLater();
        editor_ = nullptr;
    }
}

bool EditableListbox::eventFilter(QObject* watched, QEvent* event)
{
    if (!editor_)
        return false;
    const bool toEditor = watched == editor_.data();
    switch (event->type()) {
    case QEvent::KeyPress:
        if (toEditor) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                accept_edit();
                return true;
            }
            if (key == Qt::Key_Escape) {
                cancel_edit();
                return true;
            }
            return false;
        }
        return true;
    case QEvent::FocusOut:
        if (toEditor) {
            // A press elsewhere can move the focus before any filter sees it; take it back and
            // keep the selection, which the editor would otherwise drop.
            QMetaObject::invokeMethod(
                editor_.data(), [e = editor_] { if (e) e->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
            return true;
        }
        return false;
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        return !toEditor;
    default:
        return false;
    }
}
