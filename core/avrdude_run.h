#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <algorithm>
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

// How far avrdude is, read from its progress bars ("Writing | ####... | 46% 0.26s"): the phase
// ("Writing", then "Verifying" as it reads the flash back) and the part of it done. Before the
// bars, how often the bootloader has not answered: avrdude says so after each attempt ("attempt 3
// of 10: not in sync") and goes straight on to the next.
struct AvrdudeProgress {
    QString phase; // empty before the first bar
    int percent = 0;
    int failedAttempt = 0; // the last attempt avrdude said went unanswered; 0 before any
    int attempts = 0;      // of how many it makes
    // The attempt avrdude is making now, as it says it; 0 before the first went unanswered.
    int attempt() const { return failedAttempt == 0 ? 0 : std::min(failedAttempt + 1, attempts); }
    bool operator==(const AvrdudeProgress& o) const {
        return phase == o.phase && percent == o.percent && failedAttempt == o.failedAttempt &&
               attempts == o.attempts;
    }
};

// Reads avrdude's output as it comes, in pieces of any size: where it is, and the output without
// its progress bars (for a caller that shows progress its own way). Both forms of bar: redrawn
// with carriage returns on a terminal, and grown a '#' at a time otherwise.
class AvrdudeProgressReader {
  public:
    // True when the progress moved. `rest` (when given) gets the text that is not a bar, each
    // character once and in order; what may still become a bar is held back.
    bool feed(const QString& text, QString* rest = nullptr);
    // At the output's end: what was held back.
    QString flush();
    const AvrdudeProgress& progress() const { return now_; }

  private:
    void lineMoved();
    void heard(QChar c);     // a character of the text that is no bar
    QString said_;           // the start of the current line of that text
    QString line_;           // the current line, as far as it is held back (or a bar)
    bool passed_ = false;    // part of the current line was passed on: it is no bar
    bool pendingCr_ = false; // a carriage return at a line's start, held back
    bool afterCr_ = false;   // the current line began after a carriage return
    bool inBar_ = false;     // the current line is a bar
    bool redrawn_ = false;   // a bar redrawn in place (a terminal's)
    bool wrote_ = false;     // a Writing bar was seen: Reading is then the verification
    AvrdudeProgress now_;
};

// The first sentence of a failed run's details: what avrdude's output says went wrong, in plain
// words with what to do; empty when it says nothing we know.
QString avrdudeReason(const QString& output);

// What a successful run did: the bytes written and verified (as avrdude counted them) and how
// long it took.
QString avrdudeSuccessText(const QString& output, qint64 elapsedMs);

// The user's Cancel for a run: cancel() stops avrdude while runAvrdude waits for it; the run then
// ends as soon as avrdude has.
class AvrdudeCancel : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    void cancel();
    bool requested() const { return requested_; }

  signals:
    void cancelRequested();

  private:
    bool requested_ = false;
};

// Stops a running avrdude: its process first, then the processes it started, so that none is
// left holding the serial port.
void endAvrdude(QProcess& avrdude);

// How long avrdude may take, and how it is stopped when it takes longer.
struct AvrdudeLimits {
    // A real flash takes about 10 s; an avrdude that runs this long has hung.
    int timeLimitMs = 3 * 60 * 1000;
    // How long a killed avrdude may take to end before the caller stops waiting for it.
    int killGraceMs = 5000;
    // How a run past the limit, or a cancelled one, is stopped (endAvrdude when not given).
    // Tests stand in one that a process can outlive.
    std::function<void(QProcess&)> stop;
    // Told as avrdude's progress moves.
    std::function<void(const AvrdudeProgress&)> progress;
    // Told as avrdude tries the bootloader again: the attempt it makes now, of how many.
    std::function<void(int attempt, int attempts)> waiting;
    // Where the user's Cancel comes from, when the run may be cancelled.
    AvrdudeCancel* cancel = nullptr;
    // Whether avrdude's own progress bars are passed on with the rest of its output.
    bool echoProgressBars = true;
};

struct AvrdudeOutcome {
    int status = -1;          // avrdude's exit status; -1 when it could not start or did not end
    bool timedOut = false;    // stopped at the time limit
    bool cancelled = false;   // stopped because the user cancelled it
    bool abandoned = false;   // and had still not ended after the grace time
    QString output;           // what it wrote, to show when the run failed
    qint64 elapsedMs = 0;     // from its start to its end
    AvrdudeProgress progress; // how far it came
    bool succeeded() const { return status == 0 && !timedOut; }
};

// Runs avrdude with the argument list (never through a shell) and waits for it while the program's
// events go on. Its output goes to this program's standard output and error as it comes, and into
// the outcome. An avrdude that will not end even when killed (stuck in a driver) is left behind
// rather than waited for.
AvrdudeOutcome runAvrdude(const QString& program, const QStringList& arguments,
                          const AvrdudeLimits& limits);

// The same for a run: avrdude's words, or where it stopped when it was stopped without saying.
QString avrdudeReason(const AvrdudeOutcome& outcome);

// What the user reads behind a failed run: why it was stopped, then avrdude's own words.
QString avrdudeFailureDetails(const AvrdudeOutcome& outcome, const AvrdudeLimits& limits);

// How far a run had come with the flash, from what avrdude said: whether anything can have been
// written.
enum class AvrdudeStage {
    NothingWritten, // it had not begun writing (or erasing)
    Writing,        // it had begun writing and had not said that it finished
    Written,        // it had said the flash was written, and was reading it back
    Verified,       // it had said the flash was verified
};
AvrdudeStage avrdudeStage(const AvrdudeOutcome& outcome);

// What the user is told of a cancelled run: what became of the flash, by the stage avrdude had
// reached; and whether that is bad news (an error) or not.
struct AvrdudeCancelReport {
    QString text;
    bool bad = false;
};
AvrdudeCancelReport avrdudeCancelReport(const AvrdudeOutcome& outcome, const AvrdudeLimits& limits);

} // namespace kv
