#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Writes a fixture file as given, byte for byte, making its directory; `extra` adds permissions
// (an executable stand-in, say).
inline void writeFixture(const QString& path, const QByteArray& bytes,
                         QFile::Permissions extra = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();
    if (extra)
        QVERIFY(f.setPermissions(f.permissions() | extra));
}
