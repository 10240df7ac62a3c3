#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QProcess;

namespace kv {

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

// Where this program finds avrdude and the firmware: its resource directory's data folder.
FirmwarePaths firmwarePathsHere();

// What a user on a system we ship no avrdude for is told.
QString unsupportedSystemText(const QString& os);

// Why avrdude cannot be run for this port, as the user is told; nothing when it can. Checks the
// system, the port, the firmware image (there, readable, valid Intel HEX with data, not too large)
// and avrdude itself.
std::optional<QString> firmwareRunFault(const FirmwarePaths& paths, const QString& port);

// How long avrdude may take, and how it is stopped when it takes longer.
struct AvrdudeLimits {
    // A real flash takes about 10 s; an avrdude that runs this long has hung.
    int timeLimitMs = 3 * 60 * 1000;
    // How long a killed avrdude may take to end before the caller stops waiting for it.
    int killGraceMs = 5000;
    // How a run past the limit is stopped. Tests stand in one that a process can outlive.
    std::function<void(QProcess&)> stop;
};

struct AvrdudeOutcome {
    int status = -1;        // avrdude's exit status; -1 when it could not start or did not end
    bool timedOut = false;  // stopped at the time limit
    bool abandoned = false; // and had still not ended after the grace time
    QString output;         // what it wrote, to show when the run failed
    bool succeeded() const { return status == 0 && !timedOut; }
};

// Runs avrdude with the argument list (never through a shell) and waits for it while the program's
// events go on. Its output goes to this program's standard output and error as it comes, and into
// the outcome. An avrdude that will not end even when killed (stuck in a driver) is left behind
// rather than waited for.
AvrdudeOutcome runAvrdude(const QString& program, const QStringList& arguments,
                          const AvrdudeLimits& limits);

// What the user reads behind a failed run: why it was stopped, then avrdude's own words.
QString avrdudeFailureDetails(const AvrdudeOutcome& outcome, const AvrdudeLimits& limits);

} // namespace kv
