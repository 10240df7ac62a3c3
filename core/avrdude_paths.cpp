// Where avrdude, its configuration and the firmware are, the arguments it gets, and why it cannot
// be run.

#include "core/avrdude_run.h"

#include "core/firmware_image.h"
#include "core/intel_hex.h"
#include "core/platform/platform.h"
#include "core/resources.h"
#include "core/text_file.h"
#include "core/wire.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kv {

// Works from its arguments alone: file checks and the program search come in as exists and
// findOnPath, so the layout for one system can be worked out on another. Only the Linux branch
// calls them. A system it does not know gets just dataPath and firmwareFile.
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
        // The program and its configuration are looked up separately, so each falls back to the
        // installed one on its own.
        if (exists(bundled)) {
            p.avrdudePath = bundled;
        } else {
            const QString system = findOnPath(QStringLiteral("avrdude"));
            // When the search finds nothing, the bare name keeps avrdudePath from being empty.
            p.avrdudePath = system.isEmpty() ? QStringLiteral("avrdude") : system;
        }
        if (exists(bundledConfig)) {
            p.avrConfig = bundledConfig;
        } else {
            // The configuration that an installed avrdude reads: /etc, or etc/ beside its prefix.
            const QString prefixConfig = QDir::cleanPath(QFileInfo(p.avrdudePath).absolutePath() +
                                                         QStringLiteral("/../etc/avrdude.conf"));
            // With avrdude at /usr/local/bin/avrdude, prefixConfig is /usr/local/etc/avrdude.conf.
            // It is taken only if it exists and /etc/avrdude.conf does not; when both are absent,
            // the /etc path is the one firmwareRunFault reports as missing.
            p.avrConfig = exists(QStringLiteral("/etc/avrdude.conf")) || !exists(prefixConfig)
                              ? QStringLiteral("/etc/avrdude.conf")
                              : prefixConfig;
        }
    }
    return p;
}

// Each option is joined to its value in one list entry, so a path with spaces stays whole without
// quotes. -D keeps avrdude from erasing the chip first, and the final :i marks the image as Intel
// HEX. For port COM3 the sixth entry is -PCOM3.
QStringList avrdudeArguments(const FirmwarePaths& paths, const QString& port) {
    return {QStringLiteral("-C") + paths.avrConfig,
            QStringLiteral("-carduino"),
            QStringLiteral("-patmega328p"),
            QStringLiteral("-b%1").arg(wireBaud),
            QStringLiteral("-D"),
            QStringLiteral("-P") + port,
            QStringLiteral("-Uflash:w:") + paths.firmwareFile + QStringLiteral(":i")};
}

// Binds firmwarePathsFor to the running system. findExecutable returns an empty string when it
// finds nothing, which is what the Linux branch tests for.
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

// Returns the first fault found, worded for the user, or nothing when every check passes. It
// starts no program. The system is checked first because the avrdude paths are only filled in for
// a supported one.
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
    // Only acceptance matters here, so the image itself is dropped and the reason for a refusal is
    // passed on. A missing file was already caught above and has its own notice.
    if (!readFirmwareImage(paths.firmwareFile, &refusal))
        return refusal + QStringLiteral("\nNothing was written to the pedal.");
    if (!QFileInfo::exists(paths.avrConfig))
        return QStringLiteral("avrdude's configuration file is missing:\n%1")
            .arg(shown(paths.avrConfig));
    // On Windows the path names avrdude without its ".exe", as starting it by that path finds it.
    const QString avrdude = platform::executableFile(paths.avrdudePath);
    // The notice shows paths.avrdudePath, since the resolved name is empty in this case.
    if (avrdude.isEmpty())
        return QStringLiteral("avrdude, the program that writes the firmware, was not found at\n%1")
            .arg(shown(paths.avrdudePath));
    // A file can be present and still lack the permission to run, for instance after a copy that
    // lost its mode bits.
    if (!QFileInfo(avrdude).isExecutable())
        return QStringLiteral(
                   "avrdude, the program that writes the firmware, is not executable:\n%1")
            .arg(shown(paths.avrdudePath));
    return std::nullopt;
}

} // namespace kv
