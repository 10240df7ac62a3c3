#include "support/user_input.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QWindow>

#include <optional>

QStringList rows(const QListView* list) {
    QStringList texts;
    const QAbstractItemModel* model = list->model();
    for (int i = 0; model && i < model->rowCount(); ++i)
        texts << model->index(i, 0).data().toString();
    return texts;
}

namespace user {

namespace {
QWindow* windowOf(QWidget* widget) {
    QWidget* top = widget->window();
    if (!top->windowHandle())
        top->winId(); // gives it its native window
    return top->windowHandle();
}

QPoint inWindow(QWidget* widget, QPoint at) {
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    return widget->mapTo(widget->window(), at);
}
} // namespace

void click(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) {
    QTest::mouseClick(windowOf(widget), button, modifiers, inWindow(widget, at));
}

void doubleClick(QWidget* widget, Qt::MouseButton button, QPoint at) {
    QTest::mouseDClick(windowOf(widget), button, {}, inWindow(widget, at));
}

QPoint rowCentre(QListView* list, int row) {
    const QRect box = list->visualRect(list->model()->index(row, 0));
    return list->viewport()->mapTo(list, box.center());
}

void dragRow(QListView* list, int fromRow, int toRow, const std::function<bool()>& overTarget) {
    QWindow* window = windowOf(list);
    const QPoint from = inWindow(list, rowCentre(list, fromRow));
    // Where the pointer goes first: the target row, or the list's edge toward it when it is out
    // of sight, where the list scrolls by itself while the pointer rests there.
    const QRect view = list->viewport()->geometry();
    const auto target = [list, toRow, view]() -> std::optional<QPoint> {
        const QPoint at = rowCentre(list, toRow);
        // Out of the edge's band, where the list would go on scrolling under the pointer.
        const int band = list->autoScrollMargin() + 6;
        return view.adjusted(0, band, 0, -band).contains(at)
                   ? std::optional<QPoint>(inWindow(list, at))
                   : std::nullopt;
    };
    const QPoint edge = inWindow(
        list, QPoint(view.center().x(), toRow > fromRow ? view.bottom() - 3 : view.top() + 3));
    const QPoint first = target().value_or(edge);
    // The drag's loop starts inside a move and runs until the release: the steps after that
    // first move come from timers, which that loop runs.
    const int steps = 12;
    bool released = false;
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    for (int i = 1; i <= steps; ++i) {
        const QPoint at = from + (first - from) * i / steps;
        QTimer::singleShot(30 * i, window, [window, at] { QTest::mouseMove(window, at); });
    }
    auto* wait = new QTimer(window);
    QElapsedTimer clock;
    clock.start();
    auto* settled = new std::optional<QPoint>; // where the pointer was put on the target
    auto* restingTicks = new int(0);
    QObject::connect(wait, &QTimer::timeout, window, [=, &released, &clock] {
        const auto onTarget = target();
        if (!onTarget && clock.elapsed() < 15000) {
            QTest::mouseMove(window, edge + QPoint(clock.elapsed() % 2, 0)); // resting, held
            return;
        }
        const QPoint at = onTarget.value_or(edge);
        // Released only once the row stays where the pointer is: the list has stopped scrolling
        // and the window has heard where the drag is. The deadlines leave a busy machine room
        // (a drag under the sanitizers beside two CPU hogs was let go early at 5 s and landed a
        // row off); they are there so a drag that never gets there fails instead of hanging.
        // The pointer rests there a few moments, as a hand does: the drag tells the window where
        // it is one step at a time, each after the window answered the one before.
        const bool seen = !overTarget || overTarget() || clock.elapsed() > 20000;
        if (!settled->has_value() || **settled != at || *restingTicks < 2 || !seen) {
            *restingTicks = settled->has_value() && **settled == at ? *restingTicks + 1 : 0;
            *settled = at;
            QTest::mouseMove(window, at);
            return;
        }
        delete restingTicks;
        wait->deleteLater();
        delete settled;
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        released = true;
    });
    QTimer::singleShot(30 * (steps + 2), window, [wait] { wait->start(50); });
    while (!released && clock.elapsed() < 25000)
        QTest::qWait(10);
}

void dragRowOnto(QListView* list, int fromRow, QWidget* target, QPoint at) {
    QWindow* window = windowOf(list);
    const QPoint from = inWindow(list, rowCentre(list, fromRow));
    const QPoint to = inWindow(target, at);
    const int steps = 12;
    bool released = false;
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    // The drag's loop runs from the first moves to the release: the rest come from timers.
    for (int i = 1; i <= steps; ++i) {
        const QPoint step = from + (to - from) * i / steps;
        QTimer::singleShot(30 * i, window, [window, step] { QTest::mouseMove(window, step); });
    }
    // Resting on the target a few moments, as a hand does, then let go.
    for (int i = 1; i <= 4; ++i)
        QTimer::singleShot(30 * steps + 60 * i, window,
                           [window, to, i] { QTest::mouseMove(window, to + QPoint(i % 2, 0)); });
    QTimer::singleShot(30 * steps + 300, window, [window, to, &released] {
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        released = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!released && clock.elapsed() < 25000)
        QTest::qWait(10);
}

void key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(windowOf(widget), key, modifiers);
}

void type(QWidget* widget, const QString& text) {
    QWindow* window = windowOf(widget);
    for (const QChar c : text) {
        const char ascii = c.toLatin1();
        if (ascii >= 'a' && ascii <= 'z')
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(Qt::Key_A + (ascii - 'a')),
                                QString(c), Qt::NoModifier);
        else if (ascii >= 'A' && ascii <= 'Z')
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(Qt::Key_A + (ascii - 'A')),
                                QString(c), Qt::ShiftModifier);
        else
            QTest::sendKeyEvent(QTest::Click, window, Qt::Key(c.unicode()), QString(c),
                                Qt::NoModifier);
    }
}

QString chooseFromMenu(QWidget* widget, QPoint at, const QString& entry) {
    click(widget, Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!(menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) &&
           waited.elapsed() < 3000)
        QTest::qWait(10);
    if (!menu)
        return QStringLiteral("no menu");
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << a->text();
        if (a->text() != entry)
            continue;
        if (!a->isEnabled()) {
            menu->close();
            return QStringLiteral("greyed: ") + a->toolTip();
        }
        click(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        waited.restart();
        while (QApplication::activePopupWidget() && waited.elapsed() < 3000)
            QTest::qWait(10);
        return QApplication::activePopupWidget() ? QStringLiteral("the menu stayed") : QString();
    }
    menu->close();
    return QStringLiteral("no entry %1 in %2").arg(entry, texts.join(QStringLiteral(" | ")));
}

bool closeWindow(QWidget* window) {
    const QPointer<QWidget> watched(window); // a window that deletes itself on closing goes
    QWindow* handle = windowOf(window);
    handle->close();
    QCoreApplication::processEvents();
    return !watched || !watched->isVisible();
}

void pickFromChooser(QWidget* chooser, int index) {
    click(chooser);
    QElapsedTimer clock;
    clock.start();
    while (!QApplication::activePopupWidget() && clock.elapsed() < 3000)
        QTest::qWait(10);
    QWidget* popup = QApplication::activePopupWidget();
    if (!popup) {
        QTest::qFail("the port chooser's drop-down did not open", __FILE__, __LINE__);
        return;
    }
    QWindow* window = windowOf(popup);
    QTest::keyClick(window, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
}

QString screen() {
    QStringList parts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        QString part = QStringLiteral("[%1 \"%2\"")
                           .arg(QLatin1String(top->metaObject()->className()), top->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(top))
            part += QStringLiteral(" text \"%1\"").arg(box->text());
        if (top == QApplication::activeModalWidget())
            part += QStringLiteral(" modal");
        if (QWidget* focus = top->focusWidget())
            part +=
                QStringLiteral(" focus %1").arg(QLatin1String(focus->metaObject()->className()));
        parts << part + QLatin1Char(']');
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace user

DialogDriver::DialogDriver() {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &DialogDriver::poll);
    timer_.start();
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::expect(const QString& title, const QString& textStart, Answer answer) {
    steps_.append({title, textStart, std::move(answer)});
}

bool DialogDriver::waitAllAnswered(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while ((!steps_.isEmpty() || QApplication::activeModalWidget()) && clock.elapsed() < timeoutMs)
        QTest::qWait(10);
    if (!steps_.isEmpty())
        failures << QStringLiteral(
                        "%1 expected dialog(s) never came, the first \"%2\"; on screen: %3")
                        .arg(steps_.size())
                        .arg(steps_.first().title, user::screen());
    return steps_.isEmpty() && failures.isEmpty();
}

QString DialogDriver::report() const {
    return QStringLiteral("failures: %1\nseen: %2")
        .arg(failures.join(QStringLiteral("\n  ")), seen.join(QStringLiteral(" | ")));
}

void DialogDriver::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (modal == current_) {
        if (answeredAt_.elapsed() > dismissDeadlineMs) {
            failures << QStringLiteral("the dialog \"%1\" could not be dismissed; on screen: %2")
                            .arg(modal->windowTitle(), user::screen());
            // Hidden from the program's side, so the flow that opened it can end. Not closed: a
            // close event is what a faulty filter may refuse.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->setResult(QDialog::Rejected);
            modal->hide();
        }
        return;
    }
    current_ = modal;
    answeredAt_.start();
    const auto* box = qobject_cast<QMessageBox*>(modal);
    const QString text = box ? box->text() : QString();
    seen << modal->windowTitle() + QStringLiteral(": ") + text;
    if (steps_.isEmpty()) {
        failures
            << QStringLiteral("an unexpected dialog \"%1: %2\"").arg(modal->windowTitle(), text);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->setResult(QDialog::Rejected);
        modal->hide();
        return;
    }
    const Step step = steps_.takeFirst();
    if ((!step.title.isNull() && modal->windowTitle() != step.title) ||
        !text.startsWith(step.textStart))
        failures << QStringLiteral("expected \"%1: %2...\", got \"%3: %4\"")
                        .arg(step.title, step.textStart, modal->windowTitle(), text);
    // Answered from a call of its own: an answer may open a box of its own (a file dialog asks
    // before replacing a file), whose modal loop must not run inside this timer's handler, where
    // this timer could not fire again to answer it.
    QTimer::singleShot(0, modal, [answer = step.answer, dialog = QPointer<QWidget>(modal)] {
        if (dialog)
            answer(dialog);
    });
}

DialogDriver::Answer DialogDriver::press(Qt::Key key) {
    return [key](QWidget* dialog) { user::key(dialog, key); };
}

DialogDriver::Answer DialogDriver::clickButton(QMessageBox::StandardButton button) {
    return [button](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (QAbstractButton* b = box ? box->button(button) : nullptr)
            user::click(b);
    };
}

DialogDriver::Answer DialogDriver::typePath(const QString& path) {
    return [path](QWidget* dialog) {
        // The file name field has the focus when the dialog opens; whatever it shows is replaced.
        user::key(dialog, Qt::Key_A, Qt::ControlModifier);
        user::type(dialog, path);
        user::key(dialog, Qt::Key_Return);
    };
}
