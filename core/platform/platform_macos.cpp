// macOS: application bundles; no device notifications wired in (the chooser rescans when opened).
#include "core/platform/platform.h"

#include <QDir>

#include <libproc.h>
#include <sys/resource.h>

#include <vector>

namespace kv::platform {

// Gives macOS's answers to the platform calls, mostly as constants; only the peak memory is asked
// of the system.
QString osName() {
    return QStringLiteral("Darwin");
}

QString installedResourceDir(const QString& applicationDir) {
    // Program.app/Contents/MacOS/program -> Program.app/Contents/Resources
    return QDir::cleanPath(applicationDir + QStringLiteral("/../Resources"));
}

QString portPermissionAdvice(const QString& device) {
    Q_UNUSED(device);
    return QString();
}

bool watchSerialDevices(QObject* owner, std::function<void()> changed) {
    Q_UNUSED(owner);
    Q_UNUSED(changed);
    return false;
}

// A default-constructed thread is not joinable: join() on it without a joinable() check throws.
std::thread warmUpFonts() {
    return {};
}

QList<qint64> childProcesses(qint64 pid) {
    // proc_listpids fills the buffer with process numbers and says how many bytes it used; a
    // buffer it fills whole may have been too small, and is made larger.
    std::vector<pid_t> numbers(256);
    for (;;) {
        const int bytes = proc_listpids(PROC_PPID_ONLY, static_cast<uint32_t>(pid), numbers.data(),
                                        static_cast<int>(numbers.size() * sizeof(pid_t)));
        if (bytes <= 0)
            return {};
        const auto count = static_cast<std::size_t>(bytes) / sizeof(pid_t);
        if (count < numbers.size() || numbers.size() >= 65536) {
            QList<qint64> children;
            for (std::size_t i = 0; i < count; ++i)
                if (numbers[i] > 0)
                    children.append(numbers[i]);
            return children;
        }
        numbers.resize(numbers.size() * 4);
    }
}

long peakMemoryKb() {
    rusage usage{};
    // macOS counts ru_maxrss in bytes, where Linux counts kB, hence the division: 52428800 gives
    // 51200.
    return getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<long>(usage.ru_maxrss / 1024) : 0;
}

// One answer for the whole system, whatever volume a file is on.
Qt::CaseSensitivity fileNameCase() {
    return Qt::CaseInsensitive;
}

} // namespace kv::platform
