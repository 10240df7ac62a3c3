#include "core/avrdude_run.h"

#include "core/firmware_image.h"
#include "core/guard.h"
#include "core/intel_hex.h"
#include "core/platform/platform.h"
#include "core/resources.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wire.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

namespace kv {

FirmwarePaths firmwarePathsFor(const QString& os, const QString& dataPath,
                               const std::function<bool(const QString&)>& exists,
                               const std::function<QString(const QString&)>& findOnPath) {
    FirmwarePaths p;
    p.dataPath = dataPath;
    p.firmwareFile = dataPath + QStringLiteral("/Kestova_Firmware.hex");
    if (os == QLatin1String("Windows")) {
        p.supported = true;
        p.avrdudePath = dataPath + QStringLiteral("/avr/bin/avrdude");
        p.avrConfig = dataPath + QStringLiteral("/avr/etc/avrdude.conf");
    } else if (os == QLatin1String("Darwin")) {
        p.supported = true;
        p.avrdudePath = dataPath + QStringLiteral("/avrMac/avr/bin/avrdude");
        p.avrConfig = dataPath + QStringLiteral("/avrMac/avr/etc/avrdude.conf");
    } else if (os == QLatin1String("Linux")) {
        p.supported = true;
        const QString bundled = dataPath + QStringLiteral("/avrLinux/avr/bin/avrdude");
        const QString bundledConfig = dataPath + QStringLiteral("/avrLinux/avr/etc/avrdude.conf");
        if (exists(bundled)) {
            p.avrdudePath = bundled;
        } else {
            const QString system = findOnPath(QStringLiteral("avrdude"));
            p.avrdudePath = system.isEmpty() ? QStringLiteral("avrdude") : system;
        }
        if (exists(bundledConfig)) {
            p.avrConfig = bundledConfig;
        } else {
            // The configuration that an installed avrdude reads: /etc, or etc/ beside its prefix.
            const QString prefixConfig = QDir::cleanPath(QFileInfo(p.avrdudePath).absolutePath() +
                                                         QStringLiteral("/../etc/avrdude.conf"));
            p.avrConfig = exists(QStringLiteral("/etc/avrdude.conf")) || !exists(prefixConfig)
                              ? QStringLiteral("/etc/avrdude.conf")
                              : prefixConfig;
        }
    }
    return p;
}

QStringList avrdudeArguments(const FirmwarePaths& paths, const QString& port) {
    return {QStringLiteral("-C") + paths.avrConfig,
            QStringLiteral("-carduino"),
            QStringLiteral("-patmega328p"),
            QStringLiteral("-b%1").arg(wireBaud),
            QStringLiteral("-D"),
            QStringLiteral("-P") + port,
            QStringLiteral("-Uflash:w:") + paths.firmwareFile + QStringLiteral(":i")};
}

FirmwarePaths firmwarePathsHere() {
    return firmwarePathsFor(
        osName(), resource_path(QStringLiteral("data")),
        [](const QString& p) { return QFileInfo::exists(p); },
        [](const QString& name) { return QStandardPaths::findExecutable(name); });
}

QString unsupportedSystemText(const QString& os) {
    return QStringLiteral("This system (%1) is not supported: the firmware updater runs on "
                          "Windows, macOS and Linux.")
        .arg(os);
}

std::optional<QString> firmwareRunFault(const FirmwarePaths& paths, const QString& port) {
    if (!paths.supported)
        return unsupportedSystemText(osName());
    if (port.isEmpty())
        return QStringLiteral("No serial port is chosen.");
    // Paths in a notice as the system writes them (C:\...\data\Kestova_Firmware.hex).
    const auto shown = [](const QString& path) { return QDir::toNativeSeparators(path); };
    if (!QFileInfo::exists(paths.firmwareFile))
        return QStringLiteral(
                   "The firmware image is missing:\n%1\nThis installation carries no firmware "
                   "for the pedal; nothing was written.")
            .arg(shown(paths.firmwareFile));
    QString refusal;
    if (!readFirmwareImage(paths.firmwareFile, &refusal))
        return refusal + QStringLiteral("\nNothing was written to the pedal.");
    if (!QFileInfo::exists(paths.avrConfig))
        return QStringLiteral("avrdude's configuration file is missing:\n%1")
            .arg(shown(paths.avrConfig));
    // On Windows the path names avrdude without its ".exe", as starting it by that path finds it.
    const QString avrdude = platform::executableFile(paths.avrdudePath);
    if (avrdude.isEmpty())
        return QStringLiteral("avrdude, the program that writes the firmware, was not found at\n%1")
            .arg(shown(paths.avrdudePath));
    if (!QFileInfo(avrdude).isExecutable())
        return QStringLiteral(
                   "avrdude, the program that writes the firmware, is not executable:\n%1")
            .arg(shown(paths.avrdudePath));
    return std::nullopt;
}

namespace {
const QString barStarts[] = {QStringLiteral("Writing |"), QStringLiteral("Reading |")};

// Could the line, as far as it has come, still be or become a progress bar?
bool mayBeBar(const QString& line) {
    const QString text = line.trimmed();
    for (const QString& start : barStarts)
        if (start.startsWith(text) || text.startsWith(start))
            return true;
    return line.trimmed().isEmpty();
}

bool isBar(const QString& line) {
    const QString text = line.trimmed();
    for (const QString& start : barStarts)
        if (text.startsWith(start))
            return true;
    return false;
}
} // namespace

bool AvrdudeProgressReader::feed(const QString& text, QString* rest) {
    const AvrdudeProgress before = now_;
    const auto passOn = [rest](const QString& out) {
        if (rest)
            *rest += out;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (inBar_) {
                lineMoved(); // a bar ends here, its line end with it
            } else if (c == QLatin1Char('\r') && line_.isEmpty() && !passed_ && !pendingCr_) {
                // At a line's start: it may bring a terminal's redrawn bar; held until known.
                pendingCr_ = true;
                continue;
            } else {
                passOn((pendingCr_ ? QStringLiteral("\r") : QString()) + line_ + c);
            }
            pendingCr_ = false;
            line_.clear();
            passed_ = false;
            inBar_ = false;
            afterCr_ = c == QLatin1Char('\r');
            continue;
        }
        line_ += c;
        if (!passed_ && !inBar_ && isBar(line_)) {
            inBar_ = true;
            redrawn_ = afterCr_ || pendingCr_;
            pendingCr_ = false; // the bar's own
        }
        if (!inBar_ && !mayBeBar(line_)) {
            // Not a bar: passed on now, and the rest of the line as it comes.
            passOn((pendingCr_ ? QStringLiteral("\r") : QString()) + line_);
            pendingCr_ = false;
            line_.clear();
            passed_ = true;
        }
        if (inBar_)
            lineMoved();
    }
    return !(now_ == before);
}

QString AvrdudeProgressReader::flush() {
    QString held = inBar_ ? QString() : (pendingCr_ ? QStringLiteral("\r") : QString()) + line_;
    line_.clear();
    pendingCr_ = false;
    inBar_ = false;
    passed_ = false;
    return held;
}

void AvrdudeProgressReader::lineMoved() {
    const QString text = line_.trimmed();
    const bool writing = text.startsWith(QLatin1String("Writing"));
    wrote_ = wrote_ || writing;
    const QString phase = writing  ? QStringLiteral("Writing")
                          : wrote_ ? QStringLiteral("Verifying")
                                   : QStringLiteral("Reading");
    // The bar between the first two '|', 50 '#' when full; the percentage after it where given.
    // A bar redrawn on a terminal is whole only once its percentage has come.
    const int open = static_cast<int>(text.indexOf(QLatin1Char('|')));
    const int close = static_cast<int>(text.indexOf(QLatin1Char('|'), open + 1));
    static const QRegularExpression given(QStringLiteral("\\|\\s*(\\d{1,3})%"));
    const QRegularExpressionMatch m = given.match(text, close > open ? close : 0);
    int percent = 0;
    if (m.hasMatch()) {
        percent = std::min(100, m.captured(1).toInt());
    } else if (redrawn_) {
        if (phase == now_.phase)
            return;
    } else {
        const QString bar =
            close > open ? text.mid(open + 1, close - open - 1) : text.mid(open + 1);
        percent = std::min(100, 2 * static_cast<int>(bar.count(QLatin1Char('#'))));
    }
    // Within a phase it only goes forward.
    if (phase == now_.phase)
        percent = std::max(percent, now_.percent);
    now_ = {phase, percent};
}

QString avrdudeReason(const QString& output) {
    // Older avrdude: "first mismatch at byte 0x0123"; newer: "device 0x6e != input 0x91 at
    // addr 0x0123".
    static const QRegularExpression mismatch(
        QStringLiteral("first mismatch at byte (0x[0-9a-fA-F]+)|!= input 0x[0-9a-fA-F]+ at addr "
                       "(0x[0-9a-fA-F]+)"));
    const QRegularExpressionMatch at = mismatch.match(output);
    if (at.hasMatch())
        return QStringLiteral("The flash does not match the image at byte %1: run the update "
                              "again and do not unplug the pedal.")
            .arg(at.captured(1).isEmpty() ? at.captured(2) : at.captured(1));
    const auto has = [&output](const char* words) {
        return output.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("verification error") || has("verification mismatch"))
        return QStringLiteral("The flash does not match the image: run the update again and do "
                              "not unplug the pedal.");
    static const QRegularExpression config(QStringLiteral("config(uration)? file[^\n]*(: |not )"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (config.match(output).hasMatch())
        return QStringLiteral("avrdude could not read its configuration file: the installation "
                              "is damaged; install the tools again.");
    // Not avrdude's "reading input file ..." as it starts: the words of a file it could not use.
    static const QRegularExpression unreadable(
        QStringLiteral("(can't|cannot|unable to) (open|read) (input )?file|file [^\n]* is not "
                       "readable|invalid [^\n]*format|"
                       "read from file [^\n]*failed"),
        QRegularExpression::CaseInsensitiveOption);
    if (unreadable.match(output).hasMatch())
        return QStringLiteral("avrdude could not read the firmware image: choose the image "
                              "again, or use the bundled firmware.");
    if (has("permission denied"))
        return QStringLiteral("Permission to use the serial port was denied: join the group "
                              "that owns it (on most Linux systems \"dialout\": sudo usermod -aG "
                              "dialout $USER), log out and in again, and try again.");
    if (has("resource busy") || has("device busy"))
        return QStringLiteral("The serial port is busy: another program has it open. Close that "
                              "program and try again.");
    if (has("no such file or directory") || has("cannot open port") || has("can't open device"))
        return QStringLiteral("The serial port could not be opened: is the pedal plugged in? "
                              "Choose its port again and try again.");
    if (has("not responding") || has("not in sync") || has("getsync") || has("stk500_recv"))
        return QStringLiteral("The pedal's bootloader did not answer on the port: check the "
                              "cable, then unplug the pedal, plug it in again and try again at "
                              "once.");
    return QString();
}

QString avrdudeReason(const AvrdudeOutcome& outcome) {
    const QString said = avrdudeReason(outcome.output);
    if (!said.isEmpty() || !outcome.timedOut || outcome.progress.phase.isEmpty())
        return said;
    return QStringLiteral("The pedal's bootloader stopped answering while avrdude was at %1 %2 "
                          "%: unplug the pedal, plug it in again and run the update again at "
                          "once.")
        .arg(outcome.progress.phase)
        .arg(outcome.progress.percent);
}

QString avrdudeSuccessText(const QString& output, qint64 elapsedMs) {
    static const QRegularExpression verified(QStringLiteral("(\\d+) bytes of flash verified"));
    const QRegularExpressionMatch m = verified.match(output);
    const QString took = QString::number(static_cast<double>(elapsedMs) / 1000.0, 'f', 1);
    if (m.hasMatch())
        return QStringLiteral("%1 bytes were written and verified in %2 s.")
            .arg(m.captured(1), took);
    return QStringLiteral("avrdude reported success after %1 s; it did not say how many bytes it "
                          "verified.")
        .arg(took);
}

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

QString avrdudeFailureDetails(const AvrdudeOutcome& outcome, const AvrdudeLimits& limits) {
    const QString details = outcome.output.trimmed();
    if (outcome.abandoned)
        return QStringLiteral("avrdude was stopped after %1 seconds without finishing, and it has "
                              "still not ended %2 "
                              "seconds later. It may still hold the serial port: unplug the pedal, "
                              "plug it in again "
                              "and restart the updater before you try again.\n\n")
                   .arg(limits.timeLimitMs / 1000)
                   .arg(limits.killGraceMs / 1000) +
               details;
    if (outcome.timedOut)
        return QStringLiteral("avrdude was stopped after %1 seconds without finishing.\n\n")
                   .arg(limits.timeLimitMs / 1000) +
               details;
    return details;
}

} // namespace kv
