/*
 * Reads patch file text into a bank of slots and writes a bank back as text. parsePatchFile()
 * checks identifier, count and number of lines before it copies a record; the contents of the
 * records are not examined. readPatchBank() puts file reading in front of it and fills up the
 * slots after it.
 */
#include "core/patch_file.h"

#include "core/patch_record.h"
#include "core/text_file.h"

namespace kv {

PatchFileContent parsePatchFile(const QStringList& lines) {
    PatchFileContent file;
    file.firstLine = lines.value(0);
    if (file.firstLine != PatchFileID + QLatin1Char('\n')) {
        file.status = PatchFileContent::Status::WrongId;
        return file;
    }
    file.count = lines.size() > 1 ? parseWholeNumber(lines.at(1)) : std::nullopt;
    if (!file.count) {
        file.status = PatchFileContent::Status::BadCount;
        return file;
    }
    // A negative count is taken as zero and gives an Ok file without records; file.count keeps the
    // number as read.
    const int count = std::max(0, *file.count);
    if (count > patchCount) {
        file.status = PatchFileContent::Status::TooManyRecords;
        return file;
    }
    // The two header lines are not records. Surplus lines are no error.
    if (lines.size() - 2 < count) {
        file.status = PatchFileContent::Status::MissingRecords;
        return file;
    }
    for (int i = 0; i < count; ++i) {
        QString record = lines.at(2 + i);
        if (!record.endsWith(QLatin1Char('\n')))
            record.append(QLatin1Char('\n')); // the last line of a file may lack its line end
        file.records.append(record);
    }
    return file;
}

// Adds no line feeds and does not count, so bank must hold 128 records that each end in one.
QString formatPatchFile(const QStringList& bank) {
    QString text = PatchFileID + QStringLiteral("\n128\n");
    for (const QString& record : bank)
        text += record;
    return text;
}

// reason must point to a string: it is written on failure and left alone on success.
std::optional<QStringList> readPatchBank(const QString& path, QString* reason) {
    QString error;
    const auto lines = readTextLines(path, &error, patchFileLines);
    if (!lines) {
        *reason = QStringLiteral("%1 could not be read: %2").arg(path, error);
        return std::nullopt;
    }
    const PatchFileContent file = parsePatchFile(*lines);
    if (file.status != PatchFileContent::Status::Ok) {
        *reason = QStringLiteral("%1: %2").arg(path, badPatchFileText);
        return std::nullopt;
    }
    // Starting from placeholders gives a full bank even when the file holds fewer records.
    QStringList bank(patchCount, placeholderRecord);
    for (int i = 0; i < file.records.size(); ++i)
        bank[i] = file.records.at(i);
    return bank;
}

} // namespace kv
