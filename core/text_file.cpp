/*
 * Reads and writes the tools' text files, and keeps those writes away from the history database.
 * Input has to be a regular file within the size limit, and is split into lines that end in LF
 * whatever the file used. Output goes the other way: the target is judged first, each LF becomes
 * the wanted line end, and an atomic save puts the bytes in place. A database other than the
 * default one is known only after protectDatabase has registered it.
 */
#include "core/text_file.h"

#include "core/platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace kv {

// Works on raw bytes and decodes line by line: in UTF-8 the CR and LF bytes never occur inside a
// longer character, so no character is cut. "a\r\nb\rc" gives "a\n", "b\n" and "c".
QStringList splitTextLines(const QByteArray& bytes, int maxLines) {
    QStringList lines;
    QByteArray current;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Tested before each byte, so a limit of 0 gives no lines and a negative one never stops
        // the loop.
        if (maxLines >= 0 && lines.size() >= maxLines)
            return lines;
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
                ++i;
            current.append('\n');
            lines.append(QString::fromUtf8(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty() && (maxLines < 0 || lines.size() < maxLines))
        lines.append(QString::fromUtf8(current));
    return lines;
}

std::optional<QByteArray> readInputFile(const QString& path, QString* error) {
    // Checked before opening: opening a pipe for reading waits for a writer.
    const QFileInfo info(path);
    // A missing path gets through here, so that open() below supplies the system's own reason.
    if (info.exists() && !info.isFile()) {
        if (error)
            *error = QStringLiteral("It is not a regular file (a folder, a pipe or a device), so "
                                    "it cannot be one of the pedal's files.");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    if (file.size() > maxInputFileSize) {
        if (error)
            *error = QStringLiteral("The file is too large (%1 MB) to be one of the pedal's files.")
                         .arg(file.size() / (1024 * 1024));
        return std::nullopt;
    }
    // One byte more than allowed is asked for: a file that grew after size() was taken, or whose
    // size was reported too low, shows itself by filling that byte.
    QByteArray bytes = file.read(maxInputFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maxInputFileSize) {
        if (error)
            *error = file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QStringLiteral("The file is too large to be one of the pedal's files.");
        return std::nullopt;
    }
    return bytes;
}

std::optional<QStringList> readTextLines(const QString& path, QString* error, int maxLines) {
    const auto bytes = readInputFile(path, error);
    if (!bytes)
        return std::nullopt;
    return splitTextLines(*bytes, maxLines);
}

QString withoutTrailingSpace(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end);
}

QByteArray toPlatformText(const QString& text) {
    QByteArray bytes = text.toUtf8();
    const QByteArray end = platform::lineEnd();
    if (end != "\n")
        bytes.replace("\n", end);
    return bytes;
}

QString defaultHistoryPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kestova/history.sqlite"));
}

namespace {
QStringList& protectedDatabases() {
    static QStringList paths;
    return paths;
}

// A path as it would be reached: its folder with links followed, and its name.
QString reachedAs(const QString& path) {
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a folder that does not exist; the absolute path then stands
    // in. Only the folder is resolved, so the file itself need not exist yet, and a link as the
    // last part keeps its own name.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') + info.fileName();
}
} // namespace

void protectDatabase(const QString& path) {
    // Made absolute now, so a later change of the working directory does not alter which file is
    // meant.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!protectedDatabases().contains(absolute))
        protectedDatabases() << absolute;
}

std::optional<QString> historyDatabaseAt(const QString& path) {
    const QString target = reachedAs(path);
    const QByteArray identity = platform::fileIdentity(path);
    QStringList databases = protectedDatabases();
    databases << QFileInfo(defaultHistoryPath()).absoluteFilePath();
    for (const QString& database : std::as_const(databases)) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const QString file = database + QLatin1String(suffix);
            const QByteArray fileIdentity = platform::fileIdentity(file);
            // Neither test is enough alone: the path also matches a -wal or -journal file that
            // does not exist at the moment, and the identity matches another name for an existing
            // file. An empty identity matches nothing, or two empty ones would count as the same
            // file.
            const bool same = reachedAs(file).compare(target, platform::fileNameCase()) == 0 ||
                              (!identity.isEmpty() && identity == fileIdentity);
            if (!same)
                continue;
            return QStringLiteral("%1 is %2 (%3): a file written there would destroy the "
                                  "history. It was left as it is; choose another name.")
                .arg(QDir::toNativeSeparators(path),
                     *suffix ? QStringLiteral("a file of the history database")
                             : QStringLiteral("the history database"),
                     QDir::toNativeSeparators(database));
        }
    }
    return std::nullopt;
}

std::optional<QString> refusedTarget(const QString& path) {
    if (const auto database = historyDatabaseAt(path))
        return database;
    // QFileInfo follows links: a link to a device is judged by the device.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile())
        return QStringLiteral("%1 is not a regular file (a folder, a pipe or a device), so it "
                              "was left as it is.")
            .arg(path);
    return std::nullopt;
}

bool writeTextFile(const QString& path, const QString& text, QString* error) {
    return writeTextFile(path, text, platform::lineEnd(), error);
}

QByteArray lineEndOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return platform::lineEnd();
    // At most 64 KB are read; a first line longer than that shows no end, so the platform's is
    // used.
    const QByteArray first = file.readLine(64 * 1024);
    return first.endsWith("\r\n") ? QByteArray("\r\n")
           : first.endsWith('\n') ? QByteArray("\n")
                                  : platform::lineEnd();
}

bool writeTextFile(const QString& path, const QString& text, const QByteArray& lineEnd,
                   QString* error) {
    if (const auto refused = refusedTarget(path)) {
        if (error)
            *error = *refused;
        return false;
    }
    QSaveFile file(path);
    QByteArray bytes = text.toUtf8();
    if (lineEnd != "\n")
        bytes.replace("\n", lineEnd);
    // Unbuffered, so a short write (disk full) shows in write()'s result: Qt's buffered flush
    // can lose it and commit a truncated file.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                    file.write(bytes) == bytes.size() && file.commit();
    // A failed step stops the chain before commit(), and a QSaveFile that is never committed
    // leaves the target untouched. If no error is set, the write came up short.
    if (!ok && error)
        *error = file.error() == QFileDevice::NoError
                     ? QStringLiteral("The disk is full or the file is too large.")
                     : file.errorString();
    return ok;
}

} // namespace kv

namespace kv {

bool isSameFile(const QString& a, const QString& b) {
    const QString first = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file, so two missing paths are never the same
    // file, even when they are spelled alike.
    return !first.isEmpty() && first == QFileInfo(b).canonicalFilePath();
}

QString sameFileText(const QString& path) {
    return QStringLiteral("%1 is the file being converted; saving over it would lose the original. "
                          "Choose another name.")
        .arg(path);
}

// Replaces first and trims after, so a tab becomes "-" and stays. " ../My:Show. " turns into "
// ..-My-Show. " and then "-My-Show"; "..." leaves nothing and gives the fallback, which is
// returned as it was passed.
QString fileNameFromText(const QString& text, const QString& fallback) {
    QString name;
    for (const QChar c : text)
        name += c.unicode() < 32 || QStringLiteral("/\\:*?\"<>|").contains(c) ? QChar(u'-') : c;
    while (!name.isEmpty() && (name.front().isSpace() || name.front() == QLatin1Char('.')))
        name.remove(0, 1);
    while (!name.isEmpty() && (name.back().isSpace() || name.back() == QLatin1Char('.')))
        name.chop(1);
    return name.isEmpty() ? fallback : name;
}

} // namespace kv
