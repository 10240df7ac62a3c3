#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Where the firmware updater finds avrdude, its configuration and the firmware image.
struct FirmwarePaths {
    bool supported = false; // false on systems we ship no avrdude for
    QString dataPath;
    QString avrdudePath;
    QString avrConfig;
    QString firmwareFile;
};

// Forms the paths for an operating system's name and a data directory. On Linux a bundled
// avrdude under avrLinux/ wins; otherwise the system's avrdude and its configuration are used.
FirmwarePaths firmwarePathsFor(const QString& os, const QString& dataPath,
                               const std::function<bool(const QString&)>& exists,
                               const std::function<QString(const QString&)>& findOnPath);

// The seven arguments, each one whole: no shell ever sees them.
QStringList avrdudeArguments(const FirmwarePaths& paths, const QString& port);
