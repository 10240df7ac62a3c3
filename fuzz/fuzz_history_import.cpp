// Any file imported into the history, as a drop on the History window or kvtool history import:
// refused with a reason, or kept as a snapshot that reads back as 128 records, each with its line
// feed, the file's own records first (an old-format file's converted).
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "history/history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
// The bank an old-format file gives: its records converted, in order, the rest placeholders.
std::optional<QStringList> convertedBank(const QString& path) {
    QString error;
    const auto lines = kv::readTextLines(path, &error, kv::patchFileLines);
    if (!lines)
        return std::nullopt;
    const kv::Conversion c = kv::convertOldToNew(*lines);
    if (c.status != kv::Conversion::Status::Ok)
        return std::nullopt;
    QStringList bank(kv::patchCount, kv::placeholderRecord);
    for (int i = 0; i < c.outputs.size(); ++i)
        bank[i] = c.outputs.at(i);
    return bank;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_history_import";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    // Never destroyed: it would outlive Qt SQL's own objects at exit.
    static kv::HistoryStore& store = *new kv::HistoryStore;
    static const bool opened = [] {
        QString notice;
        return store.open(dir.filePath(QStringLiteral("history.sqlite")), &notice);
    }();
    if (!opened)
        std::abort();
    const QString path = dir.filePath(QStringLiteral("import.txt"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QString reason;
    kv::HistoryStore::ImportNote note;
    const auto number = store.importFile(path, &reason, &note);
    if (!number) {
        if (reason.isEmpty())
            std::abort();
        return 0;
    }
    const auto kept = store.snapshot(*number);
    if (!kept || kept->records.size() != kv::patchCount)
        std::abort();
    for (const QString& record : kept->records)
        if (!record.endsWith(QLatin1Char('\n')))
            std::abort();
    QString again;
    // An old-format file is kept as the converter converts it.
    const auto file = note.converted ? convertedBank(path) : kv::readPatchBank(path, &again);
    if (!file || file->size() != kv::patchCount)
        std::abort();
    for (int slot = 0; slot < kv::patchCount; ++slot)
        if (!file->at(slot).isEmpty() && file->at(slot) != kept->records.at(slot))
            std::abort();
    return 0;
}
