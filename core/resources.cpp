/*
 * Finds the program's resource files: in the installed resource directory when its marker file is
 * there, else under the working directory.
 */
#include "core/resources.h"

#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace kv {

QString osName() {
    return platform::osName();
}

QString resourceMarkerName() {
    return QStringLiteral(".kestova-resources");
}

QString installedResourceDir(const QString& applicationDir) {
    return platform::installedResourceDir(applicationDir);
}

QString resource_path(const QString& relative) {
    QString base = QDir::currentPath();
    // Without an application object the executable's directory is not known, so the working
    // directory stays the base.
    if (QCoreApplication::instance()) {
        const QString installed = installedResourceDir(QCoreApplication::applicationDirPath());
        if (QFileInfo::exists(installed + QLatin1Char('/') + resourceMarkerName()))
            base = installed;
    }
    return QDir::toNativeSeparators(base + QLatin1Char('/') + relative);
}

} // namespace kv
