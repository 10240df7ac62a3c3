// Running avrdude beside the program's events: its output passed on and kept, its time limited.

#include "core/avrdude_run.h"

#include "core/guard.h"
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
        AvrdudeProgressReader& reader = readers[stream == stderr ? 1 : 0];
        QString rest;
        const bool moved = reader.feed(text, &rest);
        const QByteArray echo = limits.echoProgressBars ? bytes : rest.toLocal8Bit();
        std::fwrite(echo.constData(), 1, static_cast<size_t>(echo.size()), stream);
        std::fflush(stream);
        outcome.output += text;
        if (moved)
            outcome.progress = reader.progress();
        if (moved && limits.progress)
            limits.progress(reader.progress());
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
    if (!outcome.timedOut && avrdude->exitStatus() != QProcess::NormalExit)
        outcome.output += QStringLiteral("\navrdude ended abnormally: it crashed or was killed.");
    if (outcome.timedOut || avrdude->exitStatus() != QProcess::NormalExit)
        outcome.status = avrdude->exitCode() == 0 ? -1 : avrdude->exitCode();
    else
        outcome.status = avrdude->exitCode();
}
} // namespace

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
    // Past the time limit it is stopped; one that will not stop is left behind after a grace.
    QTimer limit;
    limit.setSingleShot(true);
    QTimer grace;
    grace.setSingleShot(true);
    connectGuarded(&limit, &QTimer::timeout, &loop, "avrdude time limit", [&] {
        outcome.timedOut = true;
        grace.start(limits.killGraceMs);
        if (limits.stop)
            limits.stop(*avrdude);
        else
            avrdude->kill();
    });
    QObject::connect(&grace, &QTimer::timeout, &loop, [&] {
        outcome.abandoned = true;
        loop.quit();
    });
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
    limit.start(limits.timeLimitMs);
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
