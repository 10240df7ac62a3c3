// Linux (and other Unix systems but macOS): udev, fontconfig, /proc, the FHS install layout.
#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <dlfcn.h>

#ifdef KV_HAVE_UDEV
#include <QSocketNotifier>

#include <libudev.h>
#endif

namespace kv::platform {

QString osName() {
#if defined(__linux__)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString installedResourceDir(const QString& applicationDir) {
    // prefix/bin/program -> prefix/share/kestova
    return QDir::cleanPath(applicationDir + QStringLiteral("/../share/kestova"));
}

QString portPermissionAdvice(const QString& device) {
    const QString group = deviceGroup(device);
    return group.isEmpty() ? QStringLiteral("On Linux, add yourself to the group that owns %1 "
                                            "('ls -l %1' shows it) and log in again.")
                                 .arg(device)
                           : QStringLiteral("On Linux, add yourself to the group '%1' and log in "
                                            "again.")
                                 .arg(group);
}

#ifdef KV_HAVE_UDEV
namespace {
// A udev monitor of tty devices whose socket the event loop watches: it costs nothing while
// nothing happens.
class UdevMonitor : public QObject {
  public:
    UdevMonitor(QObject* owner, std::function<void()> changed)
        : QObject(owner), changed_(std::move(changed)) {
        context_ = udev_new();
        if (context_)
            monitor_ = udev_monitor_new_from_netlink(context_, "udev");
        if (!monitor_ ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor_) < 0)
            return;
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // Take every event that is waiting; what matters is only that something changed.
            while (udev_device* device = udev_monitor_receive_device(monitor_))
                udev_device_unref(device);
            changed_();
        });
    }
    ~UdevMonitor() override {
        delete notifier_;
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (context_)
            udev_unref(context_);
    }
    bool live() const { return notifier_ != nullptr; }

  private:
    std::function<void()> changed_;
    udev* context_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};
} // namespace
#endif

bool watchSerialDevices(QObject* owner, std::function<void()> changed) {
#ifdef KV_HAVE_UDEV
    auto* monitor = new UdevMonitor(owner, std::move(changed));
    if (monitor->live())
        return true;
    delete monitor;
#else
    Q_UNUSED(owner);
    Q_UNUSED(changed);
#endif
    return false;
}

std::thread warmUpFonts() {
    // Only if the toolkit brought fontconfig in already: then this is the very call the toolkit
    // makes at its first text, made earlier. fontconfig guards its one configuration itself.
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!fontconfig)
        return {};
    using InitFunction = int (*)();
    const auto init = reinterpret_cast<InitFunction>(dlsym(fontconfig, "FcInit"));
    std::thread thread;
    if (init)
        thread = std::thread([init] { init(); });
    dlclose(fontconfig);
    return thread;
}

QList<qint64> childProcesses(qint64 pid) {
    // Every process's parent is the fourth field of /proc/N/stat, after its name in parentheses
    // (which may itself hold blanks and parentheses: the last ')' ends it).
    QList<qint64> children;
    const QStringList numbers =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& number : numbers) {
        bool isProcess = false;
        const qint64 candidate = number.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(number));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).split(' ');
        // fields: "", state, parent, ...
        if (fields.size() > 2 && fields.at(2).toLongLong() == pid)
            children.append(candidate);
    }
    return children;
}

long peakMemoryKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

Qt::CaseSensitivity fileNameCase() {
    return Qt::CaseSensitive;
}

} // namespace kv::platform
