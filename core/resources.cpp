#include "core/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

namespace kv {

QString osName() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString resourceMarkerName() {
    return QStringLiteral(".kestova-resources");
}

QString installedResourceDir(const QString& applicationDir) {
#if defined(Q_OS_MACOS)
    // Program.app/Contents/MacOS/program -> Program.app/Contents/Resources
    return QDir::cleanPath(applicationDir + QStringLiteral("/../Resources"));
#elif defined(Q_OS_WIN)
    return QDir::cleanPath(applicationDir);
#else
    // prefix/bin/program -> prefix/share/kestova
    return QDir::cleanPath(applicationDir + QStringLiteral("/../share/kestova"));
#endif
}

QString resource_path(const QString& relative) {
    QString base = QDir::currentPath();
    if (QCoreApplication::instance()) {
        const QString installed = installedResourceDir(QCoreApplication::applicationDirPath());
        if (QFileInfo::exists(installed + QLatin1Char('/') + resourceMarkerName()))
            base = installed;
    }
    return QDir::toNativeSeparators(base + QLatin1Char('/') + relative);
}

} // namespace kv
