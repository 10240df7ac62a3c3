/*
 * Counts nested busy work and lets long jobs pause while events are still handled. The outermost
 * enter() starts the busy state and its matching leave() ends it. The waits process events, so
 * other handlers can run, and call into this same shared object, before a wait returns.
 */
#include "core/busy.h"

#include "core/trace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace kv {

Busy& Busy::instance() {
    static Busy* busy = new Busy; // lives for the program; connections to it outlive windows
    return *busy;
}

Busy::Busy() = default;

void Busy::enter(const QString& what) {
    // The count rises before the signal, so receivers already see isBusy(); nested calls keep the
    // outer text.
    if (depth_++ == 0) {
        what_ = what;
        emit busyChanged(true, what);
    }
}

void Busy::leave() {
    // A leave() without its enter() is ignored, so the count cannot go negative.
    if (depth_ == 0)
        return;
    if (--depth_ == 0) {
        what_.clear();
        emit busyChanged(false, QString());
    }
}

void Busy::wait(int ms) {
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
    // For wait(50) the timer fires at about 48 ms; this loop covers the rest, sleeping 100 µs a
    // turn until 0.2 ms are left, then polling without sleep.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 left = deadline.remainingTimeNSecs();
        if (left > 200'000)
            QThread::usleep(100);
    }
}

// `done` runs about every 2 ms and once more at the end, so it must bear repeated calls.
bool Busy::waitUntil(int ms, const std::function<bool()>& done) {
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

void Busy::repaintNow() {
    // Putting the old value back lets a nested call end without closing the outer call's reading
    // window.
    const bool was = repainting_;
    repainting_ = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    emit repaintMoment();
    repainting_ = was;
}

void Busy::progress(const QString& text, int value, int maximum) {
    emit progressChanged(text, value, maximum);
}

bool Busy::reportPromptWhileBusy(const QString& prompt) const {
    if (depth_ == 0)
        return false;
    traceError(QStringLiteral("Programming error: \"%1\" shown while busy (%2); end the busy state "
                              "before asking the user")
                   .arg(prompt, what_));
    return true;
}

} // namespace kv
