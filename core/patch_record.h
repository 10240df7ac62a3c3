#pragma once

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

// Field 0, the patch name: the text before the first comma. A record without a comma (the
// placeholder) is its whole text without the line end, so a row never carries a line feed.
QString patchName(const QString& record);

// Field 1, the slot number, when the record has one that is a whole number.
std::optional<int> patchSlot(const QString& record);

// The record with fields 0 and 1 replaced. Nothing when it has no slot field to replace.
std::optional<QString> withNameAndSlot(const QString& record, const QString& name, int slot);

} // namespace kv
