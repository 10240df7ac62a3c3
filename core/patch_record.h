#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

constexpr int maxPatch = 127; // highest slot; the bank has maxPatch + 1 slots
constexpr int patchCount = maxPatch + 1;
constexpr int nameLength = 16; // width of names the set list editor makes
inline const QString placeholderRecord = QStringLiteral("Dummy\n");

// Characters a record can carry in its name field: printable ASCII other than the comma.
bool isNameCharacter(QChar c);

// A name as the pedal shows it: exactly `width` characters, padded with blanks or cut.
QString fitName(const QString& text, int width = nameLength);

// A whole number as the files and the pedal write them: optional sign, blanks around it allowed.
std::optional<int> parseWholeNumber(const QString& text);

// The words the link or the pedal gives a meaning at the start of a line, and what that meaning
// is. A name (field 0, where a record's line starts) must not begin with one, or the record would
// be taken as that message: a dump request, a DSP upload, a contact line.
struct LineStartWord {
    QString word;
    QString meaning; // "which the pedal takes as ..."
};
const QList<LineStartWord>& lineStartWords();
// The word a name begins with, when it begins with one, also behind "R"s (contact replies, as the
// pedal reads them).
std::optional<LineStartWord> lineStartWordOf(const QString& name);
// A character as a person can read it in a notice: "é" (U+00E9), or the code alone where it
// does not print (U+0009).
QString characterText(QChar c);
// Why a name cannot be sent as field 0 of a record; nothing when it can. Checks the start word and
// the characters.
std::optional<QString> nameFault(const QString& name);
// Longest record the pedal keeps, in characters before its line feed.
constexpr int maxRecordLength = 128;
constexpr int recordFieldCount = 7;

bool isPlaceholder(const QString& record);
// Why the pedal cannot take this record as it stands; nothing when it can. A record it can take
// has seven fields, plain printable ASCII, at most 128 characters before its line feed, a slot
// from 0 to 127 in field 1 as the receiver reads it, and a name that passes nameFault(). The
// placeholder is not a record at all: it is reported too, and callers that send it on purpose
// (a whole-bank send) leave it out of the check.
std::optional<QString> recordFault(const QString& record);
inline bool sendableRecord(const QString& record) {
    return !recordFault(record);
}

// Field 0, the patch name: the text before the first comma. A record without a comma (the
// placeholder) is its whole text without the line end, so a row never carries a line feed.
QString patchName(const QString& record);

// Field 1, the slot number, when the record has one that is a whole number.
std::optional<int> patchSlot(const QString& record);

// The record with fields 0 and 1 replaced. Nothing when it has no slot field to replace.
std::optional<QString> withNameAndSlot(const QString& record, const QString& name, int slot);

} // namespace kv
