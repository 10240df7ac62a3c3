/*
 * Translates patch records between two text formats, in both directions. convertNewToOld() and
 * convertOldToNew() judge the first line, then hand over to convertRecords(), which reads the
 * count and passes each record line to convertRecord(); that picks a value rule per field. A bad
 * record empties both record lists, so a caller gets every counted record or a status to report.
 * refusalText() words that status, and formatConvertedFile() joins finished slots into the text to
 * save.
 */
#include "core/patch_conversion.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <QRegularExpression>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kv {

namespace {

// Has no line feed, unlike placeholderRecord, because it is compared with a line whose trailing
// space is gone.
const QString placeholderName = QStringLiteral("Dummy");

// A decimal floating-point number: sign, digits, point, fraction, exponent; blanks around it.
// Infinities and NaN are not patch values.
std::optional<double> parseDecimal(const QString& text) {
    // Keeps out words from_chars would accept, such as "inf" and "nan", while allowing "5." and
    // ".5".
    static const QRegularExpression form(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    QString t = text.trimmed();
    if (!form.match(t).hasMatch())
        return std::nullopt;
    // from_chars takes a leading minus but no leading plus.
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    const QByteArray bytes = t.toLatin1();
    double value = 0;
    const auto [end, ec] =
        std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
    // A number beyond the range of a double, such as 1e999, fits the pattern and is turned away
    // here.
    if (ec != std::errc() || end != bytes.constData() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double.
QString fixedText(double x, std::optional<int> precision) {
    // Large enough for the longest positional double (about 310 integer digits).
    std::array<char, 400> buffer{};
    const auto result = precision ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                                  std::chars_format::fixed, *precision)
                                  : std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                                  std::chars_format::fixed);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

// Going to the old format, "Lead,5,1,3,255,10,128" becomes "Lead,5,true,3,10.0,21.0,5.02": the set
// flag sends field 5 through 2 v + 1, while fields 4 and 6 are scaled by 10/255.
std::optional<QString> convertRecord(const QString& line, bool newToOld) {
    const QString trimmed = withoutTrailingSpace(line);
    if (trimmed == placeholderName)
        return placeholderRecord;
    const QStringList f = trimmed.split(QLatin1Char(','));
    // Fields after the seventh are accepted but not carried into the output.
    if (f.size() < 7)
        return std::nullopt;
    // The match is exact: any other text counts as a flag that is not set and does not make the
    // record invalid.
    const bool flagSet = newToOld ? f[2] == QLatin1String("1") : f[2] == QLatin1String("true");
    QStringList out{f[0], f[1]};
    out << (newToOld ? (flagSet ? QStringLiteral("true") : QStringLiteral("false"))
                     : (flagSet ? QStringLiteral("1") : QStringLiteral("0")));
    out << f[3];
    for (int i = 4; i <= 6; ++i) {
        const bool rule5 = i == 5 && flagSet;
        const auto value = newToOld ? newToOldValue(f[i], rule5) : oldToNewValue(f[i], rule5);
        if (!value)
            return std::nullopt;
        out << *value;
    }
    return out.join(QLatin1Char(',')) + QLatin1Char('\n');
}

// c arrives with firstLine filled in and is returned with the rest. countLine is the zero-based
// index of the count, and the records follow it directly; lines after the counted records are
// ignored.
Conversion convertRecords(const QStringList& lines, int countLine, bool newToOld, Conversion c) {
    c.count = lines.size() > countLine ? parseWholeNumber(lines.at(countLine)) : std::nullopt;
    if (!c.count || *c.count > patchCount) {
        c.status = Conversion::Status::Invalid;
        c.error = QStringLiteral("Line %1 does not hold the number of patches (up to %2).")
                      .arg(countLine + 1)
                      .arg(patchCount);
        return c;
    }
    // A zero or negative count skips the loop and gives Ok with empty lists.
    for (int k = 0; k < *c.count; ++k) {
        const int index = countLine + 1 + k;
        if (index >= lines.size()) {
            c.status = Conversion::Status::Invalid;
            c.error =
                QStringLiteral("The file ends before line %1: it should hold %2 patch records.")
                    .arg(index + 1)
                    .arg(*c.count);
            // Records converted so far are dropped, so a refused file yields no partial output.
            c.originals.clear();
            c.outputs.clear();
            return c;
        }
        const auto output = convertRecord(lines.at(index), newToOld);
        if (!output) {
            c.status = Conversion::Status::Invalid;
            c.error = QStringLiteral("Line %1 is not a valid patch record.").arg(index + 1);
            c.originals.clear();
            c.outputs.clear();
            return c;
        }
        c.originals << withoutTrailingSpace(lines.at(index));
        c.outputs << *output;
    }
    return c;
}

} // namespace

QString twoPlaces(double x) {
    // to_chars with a precision rounds the exact binary value, ties to even.
    const QByteArray rounded = fixedText(x, 2).toLatin1();
    // Reading the rounded text back sheds its padding zeros: 5.1 goes through "5.10" to "5.1", and
    // 10 through "10.00" and "10" to "10.0".
    double nearest = 0;
    std::from_chars(rounded.constData(), rounded.constData() + rounded.size(), nearest);
    QString text = fixedText(nearest, std::nullopt);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<QString> newToOldValue(const QString& field, bool flagSetValue5) {
    if (flagSetValue5) {
        const auto v = parseDecimal(field);
        if (!v)
            return std::nullopt;
        // Doubling can overflow even for a finite field, 1e308 for instance, hence the second
        // check.
        const double x = 2.0 * *v + 1.0;
        if (!std::isfinite(x))
            return std::nullopt;
        return twoPlaces(x);
    }
    const auto v = parseWholeNumber(field);
    if (!v)
        return std::nullopt;
    // 10 v is exact as a double here, so the quotient is rounded once, as for exact integers.
    return twoPlaces(static_cast<double>(10LL * *v) / 255.0);
}

std::optional<QString> oldToNewValue(const QString& field, bool flagSetValue5) {
    const auto v = parseDecimal(field);
    if (!v)
        return std::nullopt;
    // Each branch inverts one rule of newToOldValue(): 21 with the flag gives 10, and 5.02 without
    // it gives 128.01, cut to 128.
    const double x = flagSetValue5 ? (*v - 1.0) / 2.0 : (255.0 * *v) / 10.0;
    if (!std::isfinite(x))
        return std::nullopt;
    const double whole = std::trunc(x);
    // Truncation can leave a negative zero, as when 0.4 with the flag gives -0.3; the fixed "0"
    // keeps "-0" out of the file.
    return whole == 0.0 ? QStringLiteral("0") : fixedText(whole, 0);
}

std::optional<QString> recordNewToOld(const QString& line) {
    return convertRecord(line, true);
}
std::optional<QString> recordOldToNew(const QString& line) {
    return convertRecord(line, false);
}

Conversion convertNewToOld(const QStringList& lines) {
    Conversion c;
    c.firstLine = lines.value(0);
    // An empty list yields an empty first line here, so it ends as WrongId too.
    if (c.firstLine != PatchFileID + QLatin1Char('\n')) {
        c.status = Conversion::Status::WrongId;
        return c;
    }
    return convertRecords(lines, 1, true, c);
}

Conversion convertOldToNew(const QStringList& lines) {
    Conversion c;
    c.firstLine = lines.value(0);
    // Told by its first line: a new-format file is not a broken old one.
    if (c.firstLine == PatchFileID + QLatin1Char('\n')) {
        c.status = Conversion::Status::Invalid;
        c.error = QStringLiteral("This file is already in the new format.");
        return c;
    }
    return convertRecords(lines, 0, false, c);
}

QString refusalText(const Conversion& c) {
    if (c.status == Conversion::Status::WrongId) {
        const QString text =
            QStringLiteral("This file does not contain correct 'New Format' patch data");
        // An old-format file starts with its count: say so, rather than only what it is not.
        return parseWholeNumber(c.firstLine)
                   ? text + QStringLiteral("\nThis file is already in the old format.")
                   : text;
    }
    return c.error;
}

// The count is fixed and the slots are joined without separators, so sourceList must already hold
// 128 entries, each with its own line feed.
QString formatConvertedFile(const QStringList& sourceList, bool newFormat) {
    QString text = newFormat ? PatchFileID + QLatin1Char('\n') : QString();
    text += QStringLiteral("128\n");
    for (const QString& line : sourceList)
        text += line;
    return text;
}

} // namespace kv
