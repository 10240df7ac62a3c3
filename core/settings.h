#pragma once

#include <QSettings>

namespace kv {

// Where the tools keep what they remember between runs (the last port, Verify after Sending):
// one place for all of them.
inline QSettings toolSettings() {
    return QSettings(QStringLiteral("Kestova"), QStringLiteral("Kestova tools"));
}

} // namespace kv
