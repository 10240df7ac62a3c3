#pragma once

#include <QString>

namespace kv {

// "Windows", "Darwin" or "Linux"; other systems report their kernel type.
QString osName();

// Directory the installed program finds its resources in, or the working directory when the
// program does not run from an installation. Joined with relative by the platform's separator.
QString resource_path(const QString& relative);

// The marker file that an installation puts into its resource directory.
QString resourceMarkerName();

// Where an installed program's resource directory lies, given the directory of the executable.
QString installedResourceDir(const QString& applicationDir);

} // namespace kv
