#include "busy.h"

#include "guard.h"
#include "input_hold.h"
#include "trace.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace kv {

Busy& Busy::instance()
{
    static Busy* busy = new Busy; // lives for the program; the app filter points at it
    return *busy;
}

Busy::Busy() = default;

void Busy::enter(const QString& what)
{
    if (depth_++ == 0) {
        what_ = what;
        if (qApp)
            qApp->installEventFilter(this);
        emit busyChanged(true, what);
    }
}

void Busy::leave()
{
    if (depth_ == 0)
        return;
    if (--depth_ == 0) {
        if (qApp)
            qApp->removeEventFilter(this);
        what_.clear();
        emit busyChanged(false, QString());
    }
}

void Busy::wait(int ms)
{
    // The pauses pace the pedal, so they should end on time: a timer wakes us shortly before the
    // deadline (timers fire up to a millisecond late), and the last stretch is waited out finely.
    QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    constexpr int margin = 2;
    if (ms > margin) {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(ms - margin);
        loop.exec();
    }
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 left = deadline.remainingTimeNSecs();
        if (left > 200'000)
            QThread::usleep(100);
    }
}

bool Busy::waitUntil(int ms, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || done())
            loop.quit();
    });
    check.start();
    if (!done())
        loop.exec();
    return done();
}

void Busy::repaintNow()
{
    const bool was = repainting_;
    repainting_ = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    emit repaintMoment();
    repainting_ = was;
}

void Busy::progress(const QString& text, int value, int maximum)
{
    emit progressChanged(text, value, maximum);
}

bool Busy::reportPromptWhileBusy(const QString& prompt) const
{
    if (depth_ == 0)
        return false;
    traceError(QStringLiteral("Programming error: \"%1\" shown while busy (%2); end the busy state before asking the user")
                   .arg(prompt, what_));
    return true;
}

namespace {
// The widget an event is meant for: the widget itself, or the widget of a top-level window, which
// is where the window system delivers input first.
QWidget* widgetFor(QObject* target)
{
    if (auto* widget = qobject_cast<QWidget*>(target))
        return widget;
    if (auto* window = qobject_cast<QWindow*>(target)) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window)
                return top;
        }
    }
    return nullptr;
}

// Inside the modal box or dialog that is open now, its pop-ups (a drop-down list, a completer)
// included: those are windows of their own, so the parent chain is walked across them.
bool insideActiveModal(QObject* target)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    for (QWidget* w = widgetFor(target); w; w = w->parentWidget()) {
        if (w == modal)
            return true;
    }
    return false;
}
} // namespace

bool Busy::eventFilter(QObject* watched, QEvent* event)
{
    if (depth_ == 0)
        return false;
    if (isUserInput(event->type()))
        return !insideActiveModal(watched); // dropped, never replayed
    switch (event->type()) {
    case QEvent::Close:
        if (insideActiveModal(watched))
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

BusyLook::BusyLook(QWidget* window) : QObject(window), window_(window)
{
    // Busy work that ends at once (a pedal that answers in milliseconds) does not flash the
    // window grey; anything longer is greyed after a moment. Input is dropped from the start.
    greyLater_.setSingleShot(true);
    greyLater_.setInterval(greyAfterMs);
    connectGuarded(&greyLater_, &QTimer::timeout, this, "busy look", [this] {
        if (Busy::instance().isBusy())
            apply(true);
    });
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "busy look", [this](bool busy) {
        if (busy) {
            greyLater_.start();
        } else {
            greyLater_.stop();
            apply(false);
        }
    });
}

void BusyLook::apply(bool busy)
{
    if (busy) {
        held_.clear();
        const QList<QWidget*> controls = window_->findChildren<QWidget*>();
        for (QWidget* w : controls) {
            // Buttons, choosers, radio buttons: whatever takes a click and has nothing to read.
            const bool control = w->inherits("QAbstractButton") || w->inherits("QComboBox");
            if (control && w->isEnabled() && w->window() == window_) {
                w->setEnabled(false);
                held_.append(w);
            }
        }
        return;
    }
    for (const QPointer<QWidget>& w : std::as_const(held_)) {
        if (w)
            w->setEnabled(true);
    }
    held_.clear();
}

} // namespace kv
