#pragma once

#include <QList>
#include <QString>

namespace kv {

// A count with its noun in the right number: "1 patch", "3 patches".
inline QString counted(qsizetype n, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// A duration as people say it, rounded up to whole seconds: "about 10 s", "about 2 min 5 s".
inline QString aboutDuration(int milliseconds) {
    const int seconds = (milliseconds + 999) / 1000;
    return seconds < 60 ? QStringLiteral("about %1 s").arg(seconds)
                        : QStringLiteral("about %1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

} // namespace kv
