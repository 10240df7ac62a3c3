#pragma once

#include <QList>
#include <QString>

namespace kv {

// A count with its noun in the right number: "1 patch", "3 patches".
inline QString counted(qsizetype n, const QString& one, const QString& many) {
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

} // namespace kv
