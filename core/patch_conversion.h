#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Conversion of patch records between the old patch file and the librarian's format.
namespace kv {

// All the lines an old patch file can use: its count and at most 128 records.
constexpr int oldFormatFileLines = 1 + 128;

// New > Old for one of values 4 to 6: the 0..255 scale to 0..10 with two decimals, or for value 5
// with the flag set, 2 v + 1. Nothing when the field is not the number its rule needs.
std::optional<QString> newToOldValue(const QString& field, bool flagSetValue5);
// Old > New: back to whole numbers, truncated toward zero.
std::optional<QString> oldToNewValue(const QString& field, bool flagSetValue5);

// x rounded to two decimals (ties to even on its exact binary value), written as the shortest
// positional text that reads back as the same double, with ".0" when it has no point.
QString twoPlaces(double x);

// One record line converted; the placeholder "Dummy" stays the placeholder. Nothing when the line
// is not a patch record.
std::optional<QString> recordNewToOld(const QString& line);
std::optional<QString> recordOldToNew(const QString& line);

struct Conversion {
    enum class Status { Ok, WrongId, Invalid };
    Status status = Status::Ok;
    QString error;            // for Invalid: says which line
    QString firstLine;        // line 1 as read
    std::optional<int> count; // when the count line reads as a whole number
    QStringList originals;    // per converted record, the traced input
    QStringList outputs;      // per converted record, the output with its line feed
};

// The whole input checked and converted; nothing partial comes back from a bad file.
Conversion convertNewToOld(const QStringList& lines);
Conversion convertOldToNew(const QStringList& lines);

// What the user is told about a file that was refused: its status's text.
QString refusalText(const Conversion& c);

// The saved file: the identifier line for the new format, "128", then the 128 slots.
QString formatConvertedFile(const QStringList& sourceList, bool newFormat);

} // namespace kv
