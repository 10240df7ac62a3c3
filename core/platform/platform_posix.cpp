// What Linux and macOS share: POSIX terminals, signals, device nodes and pseudo-terminals.
#include "core/platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

namespace kv::platform {

QByteArray lineEnd() {
    return QByteArrayLiteral("\n");
}

QByteArray headlessQtPlatform() {
    return QByteArrayLiteral("offscreen");
}

bool isTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

QString executableFile(const QString& path) {
    return QFileInfo(path).isFile() ? path : QString();
}

QString portDeviceName(const QSerialPortInfo& info) {
    return info.systemLocation();
}

QString canonicalPortName(const QString& name) {
    return name;
}

QString deviceGroup(const QString& device) {
    // The node itself, not a link to it: /dev/serial/by-id/... names a link owned by root.
    const QByteArray node = QFile::encodeName(QFileInfo(device).canonicalFilePath());
    struct stat info {};
    if (node.isEmpty() || ::stat(node.constData(), &info) != 0)
        return QString();
    if (const struct group* owner = ::getgrgid(info.st_gid))
        return QString::fromLocal8Bit(owner->gr_name);
    return QString();
}

namespace {
// The speed the line rests at between tools. A tool that opens the port sets its own (the tools
// set 57600): the change is how an opening is seen on a pseudo-terminal, which has no signal for
// it.
constexpr speed_t idleSpeed = B50;
} // namespace

struct SimulatorLine::State {
    int master = -1;
    int slave = -1;
    std::unique_ptr<QSocketNotifier> readable;
};

SimulatorLine::SimulatorLine() : state_(std::make_unique<State>()) {}

SimulatorLine::~SimulatorLine() {
    state_->readable.reset();
    if (state_->master >= 0)
        close(state_->master);
    if (state_->slave >= 0)
        close(state_->slave);
}

std::optional<QString> SimulatorLine::open(QString* error) {
    char name[256] = {};
    if (openpty(&state_->master, &state_->slave, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("no pseudo-terminal to be had: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    termios tio{};
    tcgetattr(state_->slave, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, idleSpeed);
    cfsetospeed(&tio, idleSpeed);
    tcsetattr(state_->slave, TCSANOW, &tio);
    fcntl(state_->master, F_SETFL, fcntl(state_->master, F_GETFL) | O_NONBLOCK);
    return QString::fromLocal8Bit(name);
}

void SimulatorLine::onReadable(QObject* context, std::function<void()> readable) {
    state_->readable = std::make_unique<QSocketNotifier>(state_->master, QSocketNotifier::Read);
    QObject::connect(state_->readable.get(), &QSocketNotifier::activated, context,
                     [readable = std::move(readable)] { readable(); });
}

QByteArray SimulatorLine::read() {
    char buffer[4096];
    const ssize_t n = ::read(state_->master, buffer, sizeof buffer);
    if (n <= 0)
        return {}; // EAGAIN, or EIO while no tool holds the port: nothing to read
    return QByteArray(buffer, static_cast<qsizetype>(n));
}

qint64 SimulatorLine::write(const char* data, qint64 size) {
    const ssize_t n = ::write(state_->master, data, static_cast<size_t>(size));
    return n > 0 ? n : 0;
}

std::optional<bool> SimulatorLine::takeOpening() {
    termios tio{};
    if (tcgetattr(state_->slave, &tio) != 0 || cfgetospeed(&tio) == idleSpeed)
        return std::nullopt;
    const speed_t set = cfgetospeed(&tio);
    // Back to the idle speed, so the next opening is seen too. Nothing else of the tool's
    // settings changes, and speed means nothing to a pseudo-terminal's bytes.
    cfsetispeed(&tio, idleSpeed);
    cfsetospeed(&tio, idleSpeed);
    tcsetattr(state_->slave, TCSANOW, &tio);
    tcflush(state_->slave, TCIFLUSH);
    return set == B57600;
}

QByteArray fileIdentity(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return QByteArray::number(static_cast<qulonglong>(info.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(info.st_ino));
}

int fileNameCount(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 1;
    return static_cast<int>(info.st_nlink);
}

bool makePrivateFolder(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute && !makePrivateFolder(parent))
        return false;
    // Made owner-only whatever the umask says: mkdir's mode is masked, chmod's is not.
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(absolute).isDir(); // another program's, just made
    return ::chmod(name.constData(), 0700) == 0;
}

void endProcessTree(qint64 pid) {
    if (pid <= 0)
        return;
    // Halted first, each before its children are read, so none starts another while the tree is
    // read; a second reading finds any that one started as it was halted. Then the process goes
    // first, so that it cannot start another, and its children after it.
    QList<qint64> tree{pid};
    ::kill(static_cast<pid_t>(pid), SIGSTOP);
    for (int reading = 0; reading < 2; ++reading) {
        for (qsizetype i = 0; i < tree.size(); ++i) {
            for (const qint64 child : childProcesses(tree.at(i))) {
                if (tree.contains(child))
                    continue;
                ::kill(static_cast<pid_t>(child), SIGSTOP);
                tree.append(child);
            }
        }
    }
    for (const qint64 member : std::as_const(tree))
        ::kill(static_cast<pid_t>(member), SIGKILL);
}

std::optional<QString> privateDataFault(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt; // not there: it will be made
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a link").arg(path);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 can be written by other users").arg(path);
    return std::nullopt;
}

} // namespace kv::platform
