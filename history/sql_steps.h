#pragma once

// The small SQL steps the history store's files share.

#include "core/patch_record.h"

#include <QByteArray>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QtEndian>

namespace kv::sql {

inline bool run(QSqlQuery& q, QString* error) {
    if (q.exec())
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

inline bool exec(const QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// A bank's slots as stored: 128 record numbers, four bytes each, least significant first. A
// number 0 (a slot a migrated bank lacked) reads as the placeholder.
inline QByteArray slotsBlob(const QList<qint64>& ids) {
    QByteArray blob(patchCount * 4, '\0');
    for (int slot = 0; slot < patchCount; ++slot) {
        const auto id = static_cast<quint32>(ids.value(slot));
        for (int b = 0; b < 4; ++b)
            blob[slot * 4 + b] = static_cast<char>((id >> (8 * b)) & 0xff);
    }
    return blob;
}

inline quint32 slotId(const QByteArray& blob, int slot) {
    if (blob.size() < (slot + 1) * 4)
        return 0;
    return qFromLittleEndian<quint32>(blob.constData() + slot * 4);
}

} // namespace kv::sql
