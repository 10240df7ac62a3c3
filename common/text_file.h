#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// Splits raw file bytes into lines. LF, CR LF and a lone CR all end a line; every line comes back
// ending in a single LF except a last line that had no line end in the file.
QStringList splitTextLines(const QByteArray& bytes);

// Far above any real patch, set list, label or HEX file; anything bigger is refused unread.
constexpr qint64 maxInputFileSize = 16 * 1024 * 1024;

// Reads a whole file of at most maxInputFileSize bytes. On failure returns nothing and puts the
// reason in *error.
std::optional<QByteArray> readInputFile(const QString& path, QString* error = nullptr);

// Reads a whole text file. On failure returns nothing and puts the reason in *error.
std::optional<QStringList> readTextLines(const QString& path, QString* error = nullptr);

// The bytes of text as stored on this platform: every LF becomes CR LF on Windows.
QByteArray toPlatformText(const QString& text);

// Writes text atomically through QSaveFile: either the whole new content lands, or the old file
// stays exactly as it was. Returns false and the reason in *error on failure.
bool writeTextFile(const QString& path, const QString& text, QString* error = nullptr);

} // namespace kv
