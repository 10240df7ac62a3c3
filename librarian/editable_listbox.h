#pragma once

#include <QListView>
#include <QPointer>

#include <QLineEdit>

namespace kv {

// A single-selection list over a model that reports the mouse gestures the librarian binds: a
// left double click (on a row or not), a right double click, and a left press with Control held.
// Right presses and Control + left presses do not move the highlight. Rows are addressed by
// number, as the list shows them.
class GestureListBox : public QListView {
    Q_OBJECT
  public:
    explicit GestureListBox(QWidget* parent = nullptr);

    int count() const;
    QModelIndex rowIndex(int row) const;
    QString rowText(int row) const;
    QVariant rowData(int row, int role) const;
    QRect rowRect(int row) const; // in the viewport; empty for a row that is not there
    int currentRow() const;
    void setCurrentRow(int row);
    // The highlighted row (of a range, the one last clicked); -1 when none.
    int selectedRow() const;
    // Every highlighted row, top to bottom.
    QList<int> selectedRows() const;
    void scrollToRow(int row);

  signals:
    void leftDoubleClicked();
    void rightDoubleClicked();
    void controlLeftPressed();
    // The highlight moved, came or went.
    void rowSelectionChanged();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
};

// The name editor: a one-line entry that keeps the keyboard while it is open. Enter and Escape
// end it; Tab does not move the focus away.
class NameEditor : public QLineEdit {
    Q_OBJECT
  public:
    explicit NameEditor(QWidget* parent);
    // Why the last refused key was refused, as shown beside the editor; "" before any.
    const QString& refusal() const { return refusal_; }

  signals:
    void enterPressed();
    void escapePressed();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    QString refusal_;
};

// The Set List list: a left double click edits the row under the pointer in place. Enter stores
// the text, fitted to 16 characters; Escape drops it. The window holds off the rest of its input
// meanwhile (editStarted / editEnded).
class EditableListbox : public GestureListBox {
    Q_OBJECT
  public:
    // How names are edited: the set list's entries by a left double click, each stored padded to
    // the name's width; patch names only on request (start_edit), stored as typed.
    enum class Editing { OnDoubleClick, OnRequest };
    explicit EditableListbox(QWidget* parent = nullptr, Editing editing = Editing::OnDoubleClick);

    // The row being edited, -1 before the first edit.
    int edit_item = -1;
    QLineEdit* editor() const { return editor_; }

    // Room left of the editor, where the rows show something beside the name.
    void setEditorIndent(int pixels) { editorIndent_ = pixels; }

    void _start_edit(const QPoint& position);
    void start_edit(int row);
    void accept_edit();
    void cancel_edit();

  signals:
    // An edit has started (the editor is open): the set list forgets its remembered position.
    void editStarted(int row);
    // The editor has closed, by Enter, Escape or otherwise.
    void editEnded();
    // Enter was pressed with this name for the row (a set list name fitted to its width); the
    // owner of the model stores it.
    void edited(int row, const QString& name);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void closeNameEditor();
    void keepRow(int row);
    QPointer<NameEditor> editor_;
    Editing editing_;
    int editorIndent_ = 0;
};

} // namespace kv
