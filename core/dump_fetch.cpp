/*
 * Runs one dump from request to end. start() writes the request and starts two clocks and a
 * polling timer; the caller then feeds lines to take(), which hands them to the receiver and
 * restarts the quiet clock on records. checkSilence() ends the fetch on a lost link, too long a
 * quiet or too long a total, and finish() records how it ended and tells the listeners. runNow()
 * drives the same state from a blocking loop.
 */
#include "core/dump_fetch.h"

#include "core/busy.h"
#include "core/pedal_link.h"
#include "core/trace.h"
#include "core/wire.h"

#include <QEventLoop>

namespace kv {

DumpFetch::DumpFetch(PedalLink& link, int silenceMs, QObject* parent)
    : QObject(parent), link_(link), silenceMs_(silenceMs) {
    check_.setInterval(10);
    connect(&check_, &QTimer::timeout, this, [this] { checkSilence(); });
}

bool DumpFetch::start() {
    trace(QStringLiteral("Sending: RX-"));
    // Set before the write, so a failed request still counts as started. That failure sets end_
    // directly and emits no finished(): the caller learns of it from the return value.
    started_ = true;
    if (!link_.writeNow("RX-")) {
        traceError(QStringLiteral("Sending the dump request failed: %1").arg(link_.lastError()));
        end_ = End::Lost;
        return false;
    }
    quiet_.start();
    total_.start();
    check_.start();
    return true;
}

int DumpFetch::timeLimitMs() {
    // A record holds at most about 140 bytes with its line end.
    return static_cast<int>(2 * wireMs(patchCount * 140)) + 5000;
}

DumpReceiver::Step DumpFetch::take(const QString& line) {
    if (!running())
        return DumpReceiver::Step::NoSlot;
    const DumpReceiver::Step step = received_.take(line);
    if (step == DumpReceiver::Step::NoSlot)
        return step; // chatter is no sign of a dump
    if (step == DumpReceiver::Step::Repeated) {
        // Filled in before finish(), which traces this text and whose listeners may ask for it.
        overrun_ = QStringLiteral("the pedal sent slot %1 a second time, after %2 records")
                       .arg(*patchSlot(line))
                       .arg(received_.received());
        finish(End::Overrun);
        return step;
    }
    quiet_.restart();
    // The count goes out before a possible finish(), so listeners hear of the last record before
    // the end.
    emit progressed(received_.received());
    if (step == DumpReceiver::Step::Ended)
        finish(End::LastRecord);
    return step;
}

void DumpFetch::stop() {
    if (running())
        finish(End::Stopped);
}

void DumpFetch::lost() {
    if (running())
        finish(End::Lost);
}

void DumpFetch::checkSilence() {
    if (!running())
        return;
    if (!link_.identified()) {
        finish(End::Lost);
        return;
    }
    // While other busy work holds the receiver, records cannot arrive: that quiet is not the
    // pedal's. A fetch run under busy work reads at its own repaint moments.
    if (Busy::instance().isBusy() && !runningNow_) {
        // Only the quiet clock is put back; total_ keeps running, and its limit is tested again
        // once the busy work is over.
        quiet_.restart();
        return;
    }
    if (quiet_.elapsed() > silenceMs_) {
        finish(End::Silence);
    } else if (total_.elapsed() > timeLimitMs()) {
        overrun_ = QStringLiteral("the dump went on for more than %1 s, far longer than a dump "
                                  "takes")
                       .arg(timeLimitMs() / 1000);
        finish(End::Overrun);
    }
}

void DumpFetch::finish(End how) {
    check_.stop();
    // Set before the signal, so running() is already false in the handlers and a stop() or lost()
    // from there does nothing.
    end_ = how;
    if (how == End::Silence)
        traceError(QStringLiteral("The dump stopped after %1 records").arg(received_.received()));
    if (how == End::Overrun)
        traceError(QStringLiteral("The dump did not end: %1").arg(overrun_));
    emit finished(how);
}

DumpFetch::End DumpFetch::runNow(const std::function<void(int)>& onProgress,
                                 const std::function<bool()>& stopRequested) {
    runningNow_ = true;
    const QMetaObject::Connection progress =
        onProgress ? connect(this, &DumpFetch::progressed, this, onProgress)
                   : QMetaObject::Connection();
    // A fetch already started or ended is not requested again. If the request fails here, the loop
    // is skipped and Lost is returned.
    if (end_ == End::Running && !started_)
        start();
    Busy& busy = Busy::instance();
    while (running()) {
        if (stopRequested && stopRequested()) {
            stop();
            break;
        }
        if (busy.isBusy()) {
            busy.waitUntil(10, [this] { return !running(); });
            busy.repaintNow(); // the moment the link reads what came
        } else {
            QEventLoop wait;
            QTimer::singleShot(10, &wait, &QEventLoop::quit);
            wait.exec();
        }
        // Checked on every pass, so the limits hold here without relying on check_ firing.
        checkSilence();
    }
    disconnect(progress);
    runningNow_ = false;
    return end_;
}

} // namespace kv
