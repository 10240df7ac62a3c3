#include "avrdude_run.h"

#include <QDir>
#include <QFileInfo>

FirmwarePaths firmwarePathsFor(const QString& os, const QString& dataPath,
                               const std::function<bool(const QString&)>& exists,
                               const std::function<QString(const QString&)>& findOnPath)
{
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
            const QString prefixConfig =
                QDir::cleanPath(QFileInfo(p.avrdudePath).absolutePath() + QStringLiteral("/../etc/avrdude.conf"));
            p.avrConfig = exists(QStringLiteral("/etc/avrdude.conf")) || !exists(prefixConfig)
                              ? QStringLiteral("/etc/avrdude.conf")
                              : prefixConfig;
        }
    }
    return p;
}

QStringList avrdudeArguments(const FirmwarePaths& paths, const QString& port)
{
    return {QStringLiteral("-C") + paths.avrConfig,
            QStringLiteral("-carduino"),
            QStringLiteral("-patmega328p"),
            QStringLiteral("-b57600"),
            QStringLiteral("-D"),
            QStringLiteral("-P") + port,
            QStringLiteral("-Uflash:w:") + paths.firmwareFile + QStringLiteral(":i")};
}
