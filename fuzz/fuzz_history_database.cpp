// A history file with a good header over pages of any content: opening it either uses it or sets
// it aside with a notice (never a crash, never a silent failure), and a file it opens can be
// listed, searched, read and written.
#include "core/patch_record.h"
#include "history/history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
// A real history file of a few snapshots: the pages the input then overwrites.
QByteArray goodFile(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("template.sqlite"));
    {
        kv::HistoryStore store;
        QString notice;
        if (!store.open(path, &notice))
            std::abort();
        for (int i = 0; i < 12; ++i) {
            QStringList bank;
            for (int slot = 0; slot < kv::patchCount; ++slot)
                bank << QStringLiteral("Patch %1 %2,%2,0,%1,1,2,3\n").arg(i).arg(slot);
            store.record(QStringLiteral("get"), QStringLiteral("p"), QString(), bank,
                         QDateTime::fromSecsSinceEpoch(1700000000 + i));
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    return file.readAll();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_history_database";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    static const QByteArray good = goodFile(dir.path());
    if (size < 2)
        return 0;
    // The header (the first 100 bytes) stays; the input lands where its first two bytes say.
    QByteArray bytes = good;
    const qsizetype at =
        100 + (data[0] | (data[1] << 8)) % std::max<qsizetype>(1, good.size() - 100);
    const QByteArray content(reinterpret_cast<const char*>(data) + 2,
                             static_cast<qsizetype>(size - 2));
    bytes.replace(at, std::min(content.size(), bytes.size() - at), content);
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(bytes);
    }
    kv::HistoryStore store;
    QString notice;
    if (!store.open(path, &notice)) {
        if (notice.isEmpty())
            std::abort();
        return 0;
    }
    for (const kv::SnapshotSummary& s : store.list())
        (void)store.snapshot(s.number);
    (void)store.search(QStringLiteral("Patch 1"));
    QStringList bank(kv::patchCount, QStringLiteral("Dummy\n"));
    bank[0] = QStringLiteral("New,0,0,0,1,2,3\n");
    QString error;
    if (!store.record(QStringLiteral("get"), QStringLiteral("p"), QString(), bank,
                      QDateTime::currentDateTime(), &error) &&
        error.isEmpty())
        std::abort();
    return 0;
}
