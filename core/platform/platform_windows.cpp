// Windows: COM ports, CR LF text, programs with ".exe", everything beside the program.
#include "core/platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <io.h>
#include <windows.h>

#include <psapi.h> // needs windows.h first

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
