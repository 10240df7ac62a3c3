// Windows: COM ports, CR LF text, programs with ".exe", everything beside the program.
#include "core/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <io.h>
#include <windows.h>

#include <psapi.h>    // needs windows.h first
#include <tlhelp32.h> // likewise

namespace kv::platform {

QString osName() {
    return QStringLiteral("Windows");
}

QString installedResourceDir(const QString& applicationDir) {
    return QDir::cleanPath(applicationDir);
}

QByteArray lineEnd() {
    return QByteArrayLiteral("\r\n");
}

QByteArray headlessQtPlatform() {
    return QByteArray();
}

bool isTerminal(std::FILE* stream) {
    // A console that draws a redrawn line (VT mode, switched on here where it can be): the NUL
    // device and an old console that would print the escape codes are not terminals for that.
    const int fd = _fileno(stream);
    if (fd < 0 || !_isatty(fd))
        return false;
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return false;
    constexpr DWORD virtualTerminal = 0x0004; // ENABLE_VIRTUAL_TERMINAL_PROCESSING
    return (mode & virtualTerminal) != 0 || SetConsoleMode(console, mode | virtualTerminal) != 0;
}

void ignoreBrokenPipe() {
    // There is no SIGPIPE: a write to a closed pipe fails and the trace drops the line.
}

QString executableFile(const QString& path) {
    if (QFileInfo(path).isFile())
        return path;
    const QString withExtension = path + QStringLiteral(".exe");
    return QFileInfo(withExtension).isFile() ? withExtension : QString();
}

QString portDeviceName(const QSerialPortInfo& info) {
    return info.portName();
}

QString canonicalPortName(const QString& name) {
    // "\\.\COM12" is how COM ports above 9 are opened by path; users also type "com3".
    static const QRegularExpression com(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?com(\\d+)$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name.trimmed());
    return match.hasMatch() ? QStringLiteral("COM") + match.captured(1) : name;
}

QString portPermissionAdvice(const QString& device) {
    Q_UNUSED(device);
    return QString();
}

QString deviceGroup(const QString& device) {
    Q_UNUSED(device);
    return QString();
}

bool watchSerialDevices(QObject* owner, std::function<void()> changed) {
    Q_UNUSED(owner);
    Q_UNUSED(changed);
    return false;
}

std::thread warmUpFonts() {
    return {};
}

namespace {
// What the system says of a file through a handle opened for no access; nothing when it is not
// there.
std::optional<BY_HANDLE_FILE_INFORMATION> fileInformation(const QString& path) {
    const HANDLE file =
        CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return known ? std::optional<BY_HANDLE_FILE_INFORMATION>(info) : std::nullopt;
}
} // namespace

QByteArray fileIdentity(const QString& path) {
    const auto info = fileInformation(path);
    if (!info)
        return {};
    return QByteArray::number(static_cast<qulonglong>(info->dwVolumeSerialNumber)) + ':' +
           QByteArray::number((static_cast<qulonglong>(info->nFileIndexHigh) << 32) |
                              info->nFileIndexLow);
}

int fileNameCount(const QString& path) {
    const auto info = fileInformation(path);
    return info ? static_cast<int>(info->nNumberOfLinks) : 1;
}

bool makePrivateFolder(const QString& path) {
    // The user's application data folder is the user's alone already.
    return QDir().mkpath(path);
}

std::optional<QString> privateDataFault(const QString&) {
    return std::nullopt;
}

namespace {
struct ProcessEntry {
    DWORD id;
    DWORD parent;
};

// Every process there is, with the one that started it, as one snapshot.
QList<ProcessEntry> allProcesses() {
    QList<ProcessEntry> entries;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        entries.append({entry.th32ProcessID, entry.th32ParentProcessID});
    CloseHandle(snapshot);
    return entries;
}

// When a process started; nothing when it cannot be asked.
std::optional<ULONGLONG> startTime(DWORD id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process)
        return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!known)
        return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Windows keeps the number of a parent that has ended, and may give it to a new process: a child
// is one that started after its parent.
bool isChildOf(DWORD child, DWORD parent) {
    const auto childStart = startTime(child);
    const auto parentStart = startTime(parent);
    return childStart && parentStart && *childStart >= *parentStart;
}
} // namespace

QList<qint64> childProcesses(qint64 pid) {
    QList<qint64> children;
    for (const ProcessEntry& entry : allProcesses()) {
        if (entry.parent == static_cast<DWORD>(pid) && entry.id != entry.parent &&
            isChildOf(entry.id, entry.parent))
            children.append(entry.id);
    }
    return children;
}

void endProcessTree(qint64 pid) {
    if (pid <= 0)
        return;
    // The tree is read before anything ends (the start times that tell a child from a stranger
    // need its parent still there); then the process goes first, so that it cannot start
    // another, and its children after it.
    QList<qint64> tree{pid};
    for (qsizetype i = 0; i < tree.size(); ++i) {
        for (const qint64 child : childProcesses(tree.at(i)))
            if (!tree.contains(child))
                tree.append(child);
    }
    for (const qint64 member : std::as_const(tree)) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(member));
        if (!process)
            continue;
        TerminateProcess(process, 1);
        CloseHandle(process);
    }
}

long peakMemoryKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

// Windows has no pseudo-terminals: the simulator is given one end of a virtual COM port pair.
struct SimulatorLine::State {};

SimulatorLine::SimulatorLine() : state_(std::make_unique<State>()) {}
SimulatorLine::~SimulatorLine() = default;

std::optional<QString> SimulatorLine::open(QString* error) {
    *error = QStringLiteral(
        "on this system the simulator needs one end of a virtual COM port pair (a null-modem "
        "emulator): give it with --port COMx and pick the other end in the tools");
    return std::nullopt;
}

void SimulatorLine::onReadable(QObject* context, std::function<void()> readable) {
    Q_UNUSED(context);
    Q_UNUSED(readable);
}

QByteArray SimulatorLine::read() {
    return {};
}

qint64 SimulatorLine::write(const char* data, qint64 size) {
    Q_UNUSED(data);
    Q_UNUSED(size);
    return 0;
}

std::optional<bool> SimulatorLine::takeOpening() {
    return std::nullopt;
}

Qt::CaseSensitivity fileNameCase() {
    return Qt::CaseInsensitive;
}

} // namespace kv::platform
