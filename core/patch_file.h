#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

inline const QString PatchFileID = QStringLiteral("KVPatchFile");

// A patch file, read and checked as a whole before anything is changed.
struct PatchFileContent {
    enum class Status { Ok, WrongId, BadCount, TooManyRecords, MissingRecords };
    Status status = Status::Ok;
    QString firstLine;        // as read, with its line end
    std::optional<int> count; // when the count line is a whole number
    QStringList records;      // for Ok: `count` records, each ending in a line feed
};

PatchFileContent parsePatchFile(const QStringList& lines);

// What the user is told about a file that is not a usable patch file.
inline const QString badPatchFileText =
    QStringLiteral("This file does not contain correct 'patch' data");

// All the lines a patch file can use: identifier, count and at most 128 records. Lines after
// them are never read.
constexpr int patchFileLines = 2 + 128;

// The file text for a bank: identifier, "128", then the records back to back.
QString formatPatchFile(const QStringList& bank);

// A patch file read and checked as Load from Disk does: the bank it gives from a fresh start
// (slots past its records hold the placeholder), or nothing and why, naming the file.
std::optional<QStringList> readPatchBank(const QString& path, QString* reason);

} // namespace kv
