#pragma once

#include <QString>
#include <QStringList>

// A patch record as the pedal sends it: name, slot, and a few values that differ by slot.
inline QString record(int slot, const QString& name = QString()) {
    return QStringLiteral("%1,%2,0,fx%2,1,2,3\n")
        .arg(name.isEmpty() ? QStringLiteral("Patch %1").arg(slot) : name)
        .arg(slot);
}

// 128 such records; with a prefix, each named "<prefix> <slot>".
inline QStringList bankOf(const QString& prefix = QString()) {
    QStringList bank;
    for (int slot = 0; slot < 128; ++slot)
        bank << record(slot, prefix.isEmpty() ? QString()
                                              : QStringLiteral("%1 %2").arg(prefix).arg(slot));
    return bank;
}
