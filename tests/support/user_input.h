#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QListView;
class QWidget;

// The texts of a list's rows, top to bottom, as they are shown.
QStringList rows(const QListView* list);

// Input as a person gives it: delivered to the top-level QWindow, the way the window system hands
// it to the program, so it passes every filter that real input meets. Nothing here sends an event
// to an inner widget directly.
namespace user {

// Mouse clicks at `at` (widget coordinates; the widget's centre when left out).
void click(QWidget* widget, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = {}, QPoint at = QPoint(-1, -1));
void doubleClick(QWidget* widget, Qt::MouseButton button = Qt::LeftButton,
                 QPoint at = QPoint(-1, -1));
// A row of a list, as the centre of its box in the list's own coordinates.
QPoint rowCentre(QListView* list, int row);
// A left-button drag from one row of a list to another: a press, moves in small steps, a
// release, each as the window system hands them over, also while the drag runs its own loop.
// With `overTarget`, the button is let go once it says the list has seen the drag over the
// target (the window system tells a window where a drag is one step at a time). Returns when
// the button is up again.
void dragRow(QListView* list, int fromRow, int toRow, const std::function<bool()>& overTarget = {});
// The same from a row of a list onto a point of another widget of its window.
void dragRowOnto(QListView* list, int fromRow, QWidget* target, QPoint at);
// A context menu's entry chosen as a person does: a right click at `at` in `widget`, then a
// click on the entry once the menu is up (3 s at most). Empty when it was chosen; otherwise why
// not: no menu, no such entry (with those there are), or "greyed: " and its tooltip.
QString chooseFromMenu(QWidget* widget, QPoint at, const QString& entry);
// Keys to the window that holds `widget`: they go wherever that window sends keys (its focus).
void key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {});
void type(QWidget* widget, const QString& text);
// The window manager's close button. True when the window went away.
bool closeWindow(QWidget* window);
// The port chooser's drop-down: opened with a click, the entry picked by keys in the pop-up.
void pickFromChooser(QWidget* chooser, int index);
// What a person would see now: each visible window, its title and, for a message box, its text.
QString screen();

} // namespace user

// Answers modal boxes and dialogs as they open, in the order they are expected, by input to the
// dialog's own window. A dialog that does not go away after its answer is a failure: it is then
// closed from the program's side, so the test goes on and fails instead of hanging.
class DialogDriver : public QObject {
    Q_OBJECT
  public:
    using Answer = std::function<void(QWidget* dialog)>;
    int dismissDeadlineMs = 4000;

    DialogDriver();
    ~DialogDriver() override;

    // The next dialog has this title (any, when null) and its text begins with textStart (for a
    // message box).
    void expect(const QString& title, const QString& textStart, Answer answer);
    // Waits, running the event loop, until every expected dialog has come and gone.
    bool waitAllAnswered(int timeoutMs);

    QStringList seen;     // "title: text" of every dialog, in order
    QStringList failures; // what went wrong, with what was on screen
    int pending() const { return static_cast<int>(steps_.size()); }
    QString report() const;

    // Answers.
    static Answer press(Qt::Key key);
    static Answer clickButton(QMessageBox::StandardButton button);
    static Answer typePath(const QString& path);

  private:
    struct Step {
        QString title;
        QString textStart;
        Answer answer;
    };
    void poll();
    QList<Step> steps_;
    QTimer timer_;
    QPointer<QWidget> current_;
    QElapsedTimer answeredAt_;
};
