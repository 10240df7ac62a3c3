#include "librarian/editable_listbox.h"

#include "common/tool_frame.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "core/set_list.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolTip>
#include <QValidator>

namespace kv {

namespace {
// Refuses what a patch record cannot carry in its name field as it is typed or pasted: a comma,
// a character that is not printable ASCII, a word the pedal takes as a message at the line start.
class NameValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        return nameFault(input) ? Invalid : Acceptable;
    }
};
} // namespace

GestureListBox::GestureListBox(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int GestureListBox::count() const {
    return model() ? model()->rowCount() : 0;
}

QModelIndex GestureListBox::rowIndex(int row) const {
    return model() ? model()->index(row, 0) : QModelIndex();
}

QString GestureListBox::rowText(int row) const {
    return rowIndex(row).data(Qt::DisplayRole).toString();
}

QVariant GestureListBox::rowData(int row, int role) const {
    return rowIndex(row).data(role);
}

QRect GestureListBox::rowRect(int row) const {
    const QModelIndex index = rowIndex(row);
    return index.isValid() ? visualRect(index) : QRect();
}

int GestureListBox::currentRow() const {
    return currentIndex().row();
}

void GestureListBox::setCurrentRow(int row) {
    const QModelIndex index = rowIndex(row);
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

int GestureListBox::selectedRow() const {
    const QModelIndexList picked =
        selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (picked.isEmpty())
        return -1;
    // Of a range, the row the user last clicked.
    return selectionModel()->isSelected(currentIndex()) ? currentIndex().row()
                                                        : picked.first().row();
}

QList<int> GestureListBox::selectedRows() const {
    QList<int> rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedIndexes())
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void GestureListBox::scrollToRow(int row) {
    const QModelIndex index = rowIndex(row);
    if (index.isValid())
        scrollTo(index);
}

void GestureListBox::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    emit rowSelectionChanged();
}

void GestureListBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        emit controlLeftPressed();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return; // only the left button highlights a row
    QListView::mousePressEvent(event);
}

void GestureListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit rightDoubleClicked();
        return;
    }
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        QListView::mouseDoubleClickEvent(event);
        emit leftDoubleClicked();
    }
}

NameEditor::NameEditor(QWidget* parent) : QLineEdit(parent) {}

void NameEditor::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit enterPressed();
        return;
    case Qt::Key_Escape:
        emit escapePressed();
        return;
    default: {
        // A key the name refuses does nothing to the text; say why, where the user looks.
        const QString before = text();
        QString wouldBe = before;
        if (hasSelectedText())
            wouldBe.replace(selectionStart(), selectedText().size(), event->text());
        else
            wouldBe.insert(cursorPosition(), event->text());
        QLineEdit::keyPressEvent(event);
        if (event->text().isEmpty() || text() != before)
            break;
        if (const auto fault = nameFault(wouldBe))
            refusal_ = QStringLiteral("The pedal could not take that name: %1.").arg(*fault);
        else if (wouldBe.size() > maxLength())
            refusal_ = QStringLiteral("A name holds at most %1 characters.").arg(maxLength());
        else
            break;
        QToolTip::showText(mapToGlobal(QPoint(0, height())), refusal_, this);
    }
    }
}

void NameEditor::focusOutEvent(QFocusEvent* event) {
    const int selectionStart = this->selectionStart();
    const int selectionLength = selectedText().size();
    QLineEdit::focusOutEvent(event);
    // A click on a held widget can take the focus before the hold sees the click. Take it back,
    // with the selection the focus change dropped, so typing goes on reaching the editor as
    // before. Focus that leaves with the window (a notice, another program) comes back by itself
    // when the window is active again.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, selectionStart, selectionLength] {
            if (!isVisible() || hasFocus())
                return;
            setFocus(Qt::OtherFocusReason);
            if (selectionStart >= 0 && selectionLength > 0)
                setSelection(selectionStart, selectionLength);
        },
        Qt::QueuedConnection);
}

bool NameEditor::focusNextPrevChild(bool) {
    return false;
}

EditableListbox::EditableListbox(QWidget* parent, Editing editing)
    : GestureListBox(parent), editing_(editing) {}

void EditableListbox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (editing_ == Editing::OnDoubleClick && event->button() == Qt::LeftButton &&
        !(event->modifiers() & Qt::ControlModifier)) {
        _start_edit(event->position().toPoint());
        return; // the double click gets no further handling by the list
    }
    GestureListBox::mouseDoubleClickEvent(event);
}

void EditableListbox::_start_edit(const QPoint& position) {
    if (count() == 0)
        return;
    // The row nearest the pointer: below the last row that is the last row.
    int row = indexAt(position).row();
    if (row < 0)
        row = position.y() < rowRect(0).top() ? 0 : count() - 1;
    start_edit(row);
}

void EditableListbox::start_edit(int row) {
    if (row < 0 || row >= count() || editor_)
        return;
    edit_item = row;
    scrollToRow(row);
    const QRect box = rowRect(row);

    auto* editor = new NameEditor(this);
    editor_ = editor;
    // A set list entry is edited in the set list's font; a patch name in the list's own.
    editor->setFont(editing_ == Editing::OnDoubleClick ? Fonts::make().helv12 : font());
    editor->setFrame(false);
    editor->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(highlight); }"));
    // Only what a patch record can carry in its name field.
    editor->setValidator(new NameValidator(editor));
    // What it shows is what Enter stores: it stops taking characters at the name's width.
    editor->setMaxLength(nameLength);
    connectGuarded(editor, &NameEditor::enterPressed, this, "accept_edit",
                   [this] { accept_edit(); });
    connectGuarded(editor, &NameEditor::escapePressed, this, "cancel_edit",
                   [this] { cancel_edit(); });
    emit editStarted(row);
    clearSelection();

    editor->setText(rowText(row));
    editor->selectAll();
    const QPoint top = viewport()->mapTo(this, box.topLeft());
    editor->setGeometry(editorIndent_, top.y(), width() - 1 - editorIndent_,
                        editor->sizeHint().height());
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
}

void EditableListbox::accept_edit() {
    if (!editor_)
        return;
    const QString name =
        editing_ == Editing::OnDoubleClick ? fitName(editor_->text()) : editor_->text();
    const int row = edit_item;
    closeNameEditor();
    // The owner stores it: a set list row then shows what was typed; a patch row what the bank
    // keeps, which may refuse the name.
    if (row >= 0 && row < count())
        emit edited(row, name);
    keepRow(row);
}

void EditableListbox::cancel_edit() {
    const int row = edit_item;
    closeNameEditor();
    keepRow(row);
}

void EditableListbox::keepRow(int row) {
    // After a patch name's edit the list has the keyboard again, on that row, so the keys go on
    // working; the set list forgets its position when an edit starts, as it always has.
    if (editing_ != Editing::OnRequest || row < 0 || row >= count())
        return;
    setCurrentRow(row);
    setFocus(Qt::OtherFocusReason);
}

void EditableListbox::closeNameEditor() {
    if (!editor_)
        return;
    NameEditor* editor = editor_;
    editor_ = nullptr;
    editor->hide();
    editor->deleteLater();
    emit editEnded();
}

} // namespace kv
