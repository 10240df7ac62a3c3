#pragma once

// What differs between the systems the tools run on. Each system has its own file beside this
// one (the build picks one); nothing outside this folder asks which system it is on.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QSerialPortInfo;

namespace kv::platform {

// "Windows", "Darwin" or "Linux"; other systems report their kernel type.
QString osName();

// Where an installed program's resource directory lies, given the directory of its executable.
QString installedResourceDir(const QString& applicationDir);

// The line end written into text files: CR LF on Windows, LF elsewhere.
QByteArray lineEnd();

// The Qt platform a console program draws with when it must draw (a page written as PDF) and
// nothing says otherwise: one that needs no display, or "" where the system's own needs none.
QByteArray headlessQtPlatform();

// Whether the stream is a terminal (a progress bar may redraw itself there).
bool isTerminal(std::FILE* stream);

// A write to a reader that has gone fails instead of ending the program.
void ignoreBrokenPipe();

// The file that starting `path` runs: the path itself, or on Windows the path with ".exe";
// empty when there is none.
QString executableFile(const QString& path);

// The name a serial port is known by to the user and to QSerialPort: its device path on Unix
// ("/dev/ttyUSB0"), its COM name on Windows ("COM3").
QString portDeviceName(const QSerialPortInfo& info);

// A port name as a user may type it, in the form the port list uses: on Windows "com12" and
// "\\.\COM12" are "COM12"; elsewhere the name as given.
QString canonicalPortName(const QString& name);

// What to do when the system refused a port: on Linux the group that grants access to the
// device, read from the device node itself; empty where there is nothing to advise.
QString portPermissionAdvice(const QString& device);

// The group that owns the device node (a link is followed); empty where unknown.
QString deviceGroup(const QString& device);

// Calls `changed` whenever a serial device comes or goes, from the system's own notifications,
// for as long as `owner` lives. False where the system offers none: the caller rescans instead.
bool watchSerialDevices(QObject* owner, std::function<void()> changed);

// Starts the font machinery's own set-up on a thread while the toolkit starts, where that helps
// (fontconfig on Linux); a thread that is not joinable where it does not.
std::thread warmUpFonts();

// The processes that the process `pid` started and that are still there (not their own children).
QList<qint64> childProcesses(qint64 pid);

// Ends the process `pid`, then every process it started and theirs, so that none is left behind
// holding what it held (a serial port). Where the system allows, each is halted before its children
// are looked for, so that none starts another meanwhile.
void endProcessTree(qint64 pid);

// The program's peak memory in kB; 0 where the system does not say.
long peakMemoryKb();

// Whether two file names that differ only in case name two files here.
Qt::CaseSensitivity fileNameCase();

// What makes a file itself, whatever name or link it is reached by (device and file number);
// empty when it does not exist or the system does not say.
QByteArray fileIdentity(const QString& path);

// How many names (hard links) the file has; 1 where the system does not say.
int fileNameCount(const QString& path);

// Makes a folder and any missing folders above it readable and writable by this user alone.
bool makePrivateFolder(const QString& path);

// Why a folder or file this user keeps private data in must not be trusted: it belongs to another
// user, or others than its owner may write to it; nothing when it is safe (or the system has no
// such notion).
std::optional<QString> privateDataFault(const QString& path);

// One end of a serial line that a tool can open as its port, for the pedal simulator: a
// pseudo-terminal where the system has them.
class SimulatorLine {
  public:
    SimulatorLine();
    ~SimulatorLine();
    SimulatorLine(const SimulatorLine&) = delete;
    SimulatorLine& operator=(const SimulatorLine&) = delete;

    // Opens the line; the device a tool opens, or nothing with the reason in `error`.
    std::optional<QString> open(QString* error);
    // Calls `readable` from the event loop whenever bytes are waiting.
    void onReadable(QObject* context, std::function<void()> readable);
    // What has arrived, without waiting.
    QByteArray read();
    // Writes what the line takes now; the count written, 0 when it is full.
    qint64 write(const char* data, qint64 size);
    // Whether a tool opened the line since the last call: then whether it set 57600 baud. What
    // the last tool left unread is dropped, so the next one starts clean.
    std::optional<bool> takeOpening();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
