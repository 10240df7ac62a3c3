#pragma once

#include <QString>

namespace kv {

// What a snapshot of a bank in the history was taken at.
namespace SnapshotKind {
inline const QString get = QStringLiteral("get");
inline const QString compare = QStringLiteral("compare");
inline const QString read = QStringLiteral("read"); // the reads around a send, and Verify
inline const QString load = QStringLiteral("load");
inline const QString save = QStringLiteral("save");
inline const QString send = QStringLiteral("send");
inline const QString sendChanges = QStringLiteral("send changes");
inline const QString sendSetList = QStringLiteral("send set list");
inline const QString close = QStringLiteral("close");
inline const QString import = QStringLiteral("import");
} // namespace SnapshotKind

} // namespace kv
