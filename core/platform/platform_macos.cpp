// macOS: application bundles; no device notifications wired in (the chooser rescans when opened).
#include "core/platform/platform.h"

#include <QDir>

#include <sys/resource.h>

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
