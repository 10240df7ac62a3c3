// Running avrdude beside the program's events: its output passed on and kept, its time limited.

#include "core/avrdude_run.h"

#include "core/guard.h"
#include "core/platform/platform.h"
#include "core/trace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>

namespace kv {

namespace {
// avrdude's output passed through to the console as it comes, and kept to show if the run fails;
// its progress bars read as they grow. One reader a stream: avrdude writes its bars to standard
// error.
struct OutputPass {
    AvrdudeOutcome& outcome;
    const AvrdudeLimits& limits;
    AvrdudeProgressReader readers[2];

    void operator()(const QByteArray& bytes, std::FILE* stream) {
        const QString text = QString::fromLocal8Bit(bytes);
        outcome.output += text;
        AvrdudeProgressReader& reader = readers[stream == stderr ? 1 : 0];
        if (limits.echoProgressBars) {
            write(bytes, stream);
            const AvrdudeProgress before = reader.progress();
            if (reader.feed(text))
                moved(reader, before);
            return;
        }
        // A line at a time: how far avrdude got is told before the text that followed it is
        // passed on, so a caller's own bar ends before avrdude's next line, and at the value
        // avrdude's bar ended at, however its output was cut into pieces.
        for (qsizetype from = 0; from < text.size();) {
            qsizetype end = from;
            while (end < text.size() && text.at(end) != QLatin1Char('\n') &&
                   text.at(end) != QLatin1Char('\r'))
                ++end;
            end = std::min(end + 1, text.size());
            QString rest;
            const AvrdudeProgress before = reader.progress();
            if (reader.feed(text.mid(from, end - from), &rest))
                moved(reader, before);
            write(rest.toLocal8Bit(), stream);
            from = end;
        }
    }
    static void write(const QByteArray& bytes, std::FILE* stream) {
        if (bytes.isEmpty())
            return;
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
    }
    void moved(const AvrdudeProgressReader& reader, const AvrdudeProgress& before) {
        const AvrdudeProgress& now = reader.progress();
        outcome.progress = now;
        if (limits.progress && (now.phase != before.phase || now.percent != before.percent))
            limits.progress(now);
        if (limits.waiting && now.failedAttempt != before.failedAttempt)
            limits.waiting(now.attempt(), now.attempts);
    }
    // What was held in case it became a bar, and the output ended first.
    void flushHeld() {
        for (std::FILE* stream : {stdout, stderr}) {
            const QByteArray held = readers[stream == stderr ? 1 : 0].flush().toLocal8Bit();
            if (!limits.echoProgressBars) {
                std::fwrite(held.constData(), 1, static_cast<size_t>(held.size()), stream);
                std::fflush(stream);
            }
        }
    }
};

// The run's end: its output, its exit, how it went.
void takeEnd(QProcess* avrdude, OutputPass& pass, AvrdudeOutcome& outcome) {
    pass(avrdude->readAllStandardOutput(), stdout);
    pass(avrdude->readAllStandardError(), stderr);
    pass.flushHeld();
    if (avrdude->error() == QProcess::FailedToStart)
        return;
    const bool stopped = outcome.timedOut || outcome.cancelled;
    if (!stopped && avrdude->exitStatus() != QProcess::NormalExit)
        outcome.output += QStringLiteral("\navrdude ended abnormally: it crashed or was killed.");
    // A cancelled avrdude that had ended by itself first ends as it says.
    if (outcome.timedOut || avrdude->exitStatus() != QProcess::NormalExit)
        outcome.status = avrdude->exitCode() == 0 ? -1 : avrdude->exitCode();
    else
        outcome.status = avrdude->exitCode();
}

// How a run is stopped: past its time limit, or by the user's Cancel; one that will not stop is
// left behind after a grace.
struct RunStops {
    QTimer limit;
    QTimer grace;

    RunStops(QProcess* avrdude, QEventLoop& loop, AvrdudeOutcome& outcome,
             const AvrdudeLimits& limits) {
        limit.setSingleShot(true);
        grace.setSingleShot(true);
        const auto stop = [this, avrdude, &limits] {
            grace.start(limits.killGraceMs);
            if (limits.stop)
                limits.stop(*avrdude);
            else
                endAvrdude(*avrdude);
        };
        connectGuarded(&limit, &QTimer::timeout, &loop, "avrdude time limit", [&outcome, stop] {
            outcome.timedOut = true;
            stop();
        });
        if (limits.cancel) {
            // Once: a run stopped at its time limit is not stopped again.
            connectGuarded(limits.cancel, &AvrdudeCancel::cancelRequested, &loop, "avrdude cancel",
                           [this, &outcome, stop] {
                               if (outcome.timedOut || outcome.cancelled)
                                   return;
                               outcome.cancelled = true;
                               limit.stop();
                               stop();
                           });
        }
        QObject::connect(&grace, &QTimer::timeout, &loop, [&outcome, &loop] {
            outcome.abandoned = true;
            loop.quit();
        });
    }
};
} // namespace

void AvrdudeCancel::cancel() {
    if (requested_)
        return;
    requested_ = true;
    emit cancelRequested();
}

void endAvrdude(QProcess& avrdude) {
    if (avrdude.state() == QProcess::NotRunning)
        return;
    if (avrdude.processId() > 0)
        platform::endProcessTree(avrdude.processId());
    else
        avrdude.kill();
}

AvrdudeOutcome runAvrdude(const QString& program, const QStringList& arguments,
                          const AvrdudeLimits& limits) {
    AvrdudeOutcome outcome;
    // On the heap, so that one that will not end can be left behind: the destructor of a QProcess
    // waits for it.
    auto* avrdude = new QProcess;
    avrdude->setProgram(program);
    avrdude->setArguments(arguments);
    avrdude->setInputChannelMode(QProcess::ForwardedInputChannel);
    OutputPass pass{outcome, limits, {}};
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    connectGuarded(avrdude, &QProcess::readyReadStandardOutput, &loop, "avrdude output",
                   [&] { pass(avrdude->readAllStandardOutput(), stdout); });
    connectGuarded(avrdude, &QProcess::readyReadStandardError, &loop, "avrdude output",
                   [&] { pass(avrdude->readAllStandardError(), stderr); });
    RunStops stops(avrdude, loop, outcome, limits);
    QObject::connect(avrdude, &QProcess::finished, &loop, &QEventLoop::quit);
    connectGuarded(avrdude, &QProcess::errorOccurred, &loop, "avrdude error",
                   [&](QProcess::ProcessError e) {
                       if (e == QProcess::FailedToStart) {
                           outcome.output += avrdude->errorString();
                           loop.quit();
                       }
                   });
    avrdude->start();
    if (avrdude->state() == QProcess::NotRunning && avrdude->error() == QProcess::FailedToStart) {
        delete avrdude;
        return outcome;
    }
    stops.limit.start(limits.timeLimitMs);
    loop.exec();
    outcome.elapsedMs = clock.elapsed();
    if (outcome.abandoned) {
        traceError(QStringLiteral("avrdude did not end %1 s after it was stopped; left behind")
                       .arg(limits.killGraceMs / 1000));
        avrdude->disconnect(&loop);
        QObject::connect(avrdude, &QProcess::finished, avrdude, &QObject::deleteLater);
        return outcome;
    }
    takeEnd(avrdude, pass, outcome);
    delete avrdude;
    return outcome;
}

} // namespace kv
