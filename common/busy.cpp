#include "busy.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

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

bool Busy::eventFilter(QObject* watched, QEvent* event)
{
    if (depth_ == 0)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true; // dropped, never replayed
    case QEvent::Close:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace kv
