#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// No limit on the lines taken from a file.
constexpr int allLines = -1;

// Splits raw file bytes into lines. LF, CR LF and a lone CR all end a line; every line comes back
// ending in a single LF except a last line that had no line end in the file. With maxLines, the
// split stops after that many lines and the rest is never looked at: a reader takes only the
// lines its format can use, so a file of nothing but line ends costs no more than a real one.
QStringList splitTextLines(const QByteArray& bytes, int maxLines = allLines);

// The line without the white space at its end (its line end included).
QString withoutTrailingSpace(const QString& line);

// A character the pedal shows as it is: blank to tilde.
inline bool isPrintableAscii(QChar c) {
    return c.unicode() >= 0x20 && c.unicode() <= 0x7E;
}

// Far above any real patch, set list, label or HEX file; anything bigger is refused unread.
constexpr qint64 maxInputFileSize = 16 * 1024 * 1024;

// Reads a whole file of at most maxInputFileSize bytes. Only regular files are read: a pipe or a
// device would block the window or never end. On failure returns nothing and puts the reason in
// *error.
std::optional<QByteArray> readInputFile(const QString& path, QString* error = nullptr);

// Reads a text file, its first maxLines lines at most. On failure returns nothing and puts the
// reason in *error.
std::optional<QStringList> readTextLines(const QString& path, QString* error = nullptr,
                                         int maxLines = allLines);

// The bytes of text as stored on this platform: every LF becomes CR LF on Windows.
QByteArray toPlatformText(const QString& text);

// Writes text atomically through QSaveFile: either the whole new content lands, or the old file
// stays exactly as it was. Only a regular file is written, or a new one made: a folder, a pipe or
// a device (or a link to one) at the path is refused and left as it is, since the atomic save
// would put a regular file in its place. Returns false and the reason in *error on failure.
bool writeTextFile(const QString& path, const QString& text, QString* error = nullptr);

// The same, with the line end given ("\n" or "\r\n") in place of the platform's.
bool writeTextFile(const QString& path, const QString& text, const QByteArray& lineEnd,
                   QString* error);
// The line end an existing text file uses (CR LF when its first line ends so); the platform's
// when it has none or cannot be read.
QByteArray lineEndOf(const QString& path);

// Why writeTextFile would refuse this path before writing a byte (it is not a regular file, or
// it is the history database); nothing when it would go ahead. A command that gathers the
// content first asks before.
std::optional<QString> refusedTarget(const QString& path);

// Where the tools keep their history database.
QString defaultHistoryPath();
// A history database opened at this path: no text file is written over it or its -wal, -shm and
// -journal files (the default one's are never written over).
void protectDatabase(const QString& path);
// Why writing a text file at this path would destroy the history database: the path is the
// database or one of its files, by name or as the same file reached through a link; nothing
// when it is not.
std::optional<QString> historyDatabaseAt(const QString& path);

// Whether two paths name one existing file, links followed.
bool isSameFile(const QString& a, const QString& b);
// What the user is told when the file to write is the one just read.
QString sameFileText(const QString& path);

// A file name made of text the user typed (a show's name): the characters that some system
// refuses in a file name (/ \ : * ? " < > | and control characters) become "-", blanks and dots
// at either end go, and `fallback` stands in when nothing is left. Never a path.
QString fileNameFromText(const QString& text, const QString& fallback);

} // namespace kv
