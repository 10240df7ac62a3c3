#include "core/avrdude_run.h"

#include "core/guard.h"
#include "core/intel_hex.h"
#include "core/resources.h"
#include "core/text_file.h"
#include "core/trace.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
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
            QStringLiteral("-b57600"),
            QStringLiteral("-D"),
            QStringLiteral("-P") + port,
            QStringLiteral("-Uflash:w:") + paths.firmwareFile + QStringLiteral(":i")};
}

FirmwarePaths firmwarePathsHere() {
    return firmwarePathsFor(
        kv::osName(), kv::resource_path(QStringLiteral("data")),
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
        return unsupportedSystemText(kv::osName());
    if (port.isEmpty())
        return QStringLiteral("No serial port is chosen.");
    if (!QFileInfo::exists(paths.firmwareFile))
        return QStringLiteral(
                   "The firmware image is missing:\n%1\nThis installation carries no firmware "
                   "for the pedal; nothing was written.")
            .arg(paths.firmwareFile);
    QString readError;
    const auto bytes = kv::readInputFile(paths.firmwareFile, &readError);
    if (!bytes)
        return QStringLiteral("The firmware image %1 could not be read.\n%2")
            .arg(paths.firmwareFile, readError);
    const kv::HexReadResult hex = kv::readIntelHex(*bytes);
    if (hex.tooLargeBytes)
        return QStringLiteral("The firmware image %1 holds %2 bytes, more than the pedal's "
                              "microcontroller can "
                              "hold.\nNothing was written to the pedal.")
            .arg(paths.firmwareFile)
            .arg(*hex.tooLargeBytes);
    if (!hex.image || hex.image->byteCount() == 0)
        return QStringLiteral("The firmware image %1 is not a valid Intel HEX file (line %2: %3).\n"
                              "Nothing was written to the pedal.")
            .arg(paths.firmwareFile)
            .arg(hex.errorLine)
            .arg(hex.image ? QStringLiteral("it holds no data") : hex.error);
    const QFileInfo avrdude(paths.avrdudePath);
#ifdef Q_OS_WIN
    const bool found =
        avrdude.exists() || QFileInfo::exists(paths.avrdudePath + QStringLiteral(".exe"));
#else
    const bool found = avrdude.isFile();
    if (found && !avrdude.isExecutable())
        return QStringLiteral(
                   "avrdude, the program that writes the firmware, is not executable:\n%1")
            .arg(paths.avrdudePath);
#endif
    if (!found)
        return QStringLiteral("avrdude, the program that writes the firmware, was not found at\n%1")
            .arg(paths.avrdudePath);
    return std::nullopt;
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
    // Passed through to the console as it comes, and kept to show if the run fails.
    auto pass = [&outcome](const QByteArray& bytes, std::FILE* stream) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
        outcome.output += QString::fromLocal8Bit(bytes);
    };
    QEventLoop loop;
    kv::connectGuarded(avrdude, &QProcess::readyReadStandardOutput, &loop, "avrdude output",
                       [&] { pass(avrdude->readAllStandardOutput(), stdout); });
    kv::connectGuarded(avrdude, &QProcess::readyReadStandardError, &loop, "avrdude output",
                       [&] { pass(avrdude->readAllStandardError(), stderr); });

    QTimer limit;
    limit.setSingleShot(true);
    QTimer grace;
    grace.setSingleShot(true);
    kv::connectGuarded(&limit, &QTimer::timeout, &loop, "avrdude time limit", [&] {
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
    kv::connectGuarded(avrdude, &QProcess::errorOccurred, &loop, "avrdude error",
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

    if (outcome.abandoned) {
        kv::traceError(QStringLiteral("avrdude did not end %1 s after it was stopped; left behind")
                           .arg(limits.killGraceMs / 1000));
        avrdude->disconnect(&loop);
        QObject::connect(avrdude, &QProcess::finished, avrdude, &QObject::deleteLater);
        return outcome;
    }
    const auto cleanup = qScopeGuard([avrdude] { delete avrdude; });
    pass(avrdude->readAllStandardOutput(), stdout);
    pass(avrdude->readAllStandardError(), stderr);
    if (avrdude->error() == QProcess::FailedToStart)
        return outcome;
    if (!outcome.timedOut && avrdude->exitStatus() != QProcess::NormalExit)
        outcome.output += QStringLiteral("\navrdude ended abnormally: it crashed or was killed.");
    if (outcome.timedOut || avrdude->exitStatus() != QProcess::NormalExit)
        outcome.status = avrdude->exitCode() == 0 ? -1 : avrdude->exitCode();
    else
        outcome.status = avrdude->exitCode();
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
