/*
 * Takes single patch records apart and decides whether the pedal can accept them. recordFault() is
 * the full check: it works from the line end inward to the fields and leaves the name to
 * nameFault(), which relies on lineStartWordOf() for the reserved beginnings. The functions keep
 * no changing state and return either a value or nothing, or for the fault checks a phrase that
 * fits into a longer notice.
 */
#include "core/patch_record.h"

#include "core/text_file.h"

#include <limits>

namespace kv {

// The comma separates fields, so one inside a name would shift every field after it.
bool isNameCharacter(QChar c) {
    return isPrintableAscii(c) && c != QLatin1Char(',');
}

// No word here is the beginning of another, so the order of the list does not affect which one is
// found.
const QList<LineStartWord>& lineStartWords() {
    static const QList<LineStartWord> words = {
        {QStringLiteral("hello"),
         QStringLiteral("which the tools take as the pedal's contact line")},
        {QStringLiteral("RX-"),
         QStringLiteral("which the pedal takes as a request for its patches")},
        {QStringLiteral("HEXEND"),
         QStringLiteral("which the pedal takes as the end of a DSP upload")},
        {QStringLiteral("HX"),
         QStringLiteral("which the pedal takes as the start of a DSP upload")},
        {QStringLiteral("!!"), QStringLiteral("which the pedal takes as DSP program data")},
        {QStringLiteral("!L"), QStringLiteral("which the pedal takes as a DSP label")},
        {QStringLiteral("!F"), QStringLiteral("which the pedal takes as a DSP flag")},
    };
    return words;
}

// For "RRX-1" the first pass finds nothing, the leading "R" is stepped over, and "RX-1" then
// matches "RX-". Case counts, so "rx-" passes, and "Rhello" passes because the contact word is
// tested at position 0 only.
std::optional<LineStartWord> lineStartWordOf(const QString& name) {
    // The pedal takes an "R" at a line start as the answer to its contact line, and reads on as
    // if the line started after it: a name "RRX-" is a dump request all the same. The contact
    // word itself is the tools' own, and only where a line really starts.
    for (qsizetype at = 0; at <= name.size(); ++at) {
        for (const LineStartWord& w : lineStartWords()) {
            if ((at == 0 || w.word != QLatin1String("hello")) &&
                QStringView(name).mid(at).startsWith(w.word, Qt::CaseSensitive))
                return w;
        }
        if (at == name.size() || name.at(at) != QLatin1Char('R'))
            break;
    }
    return std::nullopt;
}

QString characterText(QChar c) {
    // A QChar is one UTF-16 unit, so a character beyond U+FFFF is reported by the code of one
    // surrogate half.
    const QString code = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    // Files are read as UTF-8 on every system: what is not UTF-8 arrives as the replacement sign.
    if (c == QChar::ReplacementCharacter)
        return QStringLiteral("%1, a byte that is not UTF-8 text").arg(code);
    return c.isPrint() && !c.isSpace() ? QStringLiteral("\"%1\" (%2)").arg(c, code) : code;
}

// The start word is looked for first, so it is the reason given when a name has both kinds of
// fault. An empty name passes.
std::optional<QString> nameFault(const QString& name) {
    if (const auto word = lineStartWordOf(name))
        return QStringLiteral("its name begins with \"%1\", %2").arg(word->word, word->meaning);
    for (const QChar c : name) {
        if (!isNameCharacter(c))
            return c == QLatin1Char(',')
                       ? QStringLiteral("its name holds a comma")
                       : QStringLiteral("its name holds the character %1, which is not plain "
                                        "printable ASCII")
                             .arg(characterText(c));
    }
    return std::nullopt;
}

bool isPlaceholder(const QString& record) {
    return record == placeholderRecord;
}

// The first fault found is the one reported. Later checks build on earlier ones: the chop needs
// the line feed to be there, and the slot field can be read only once the number of fields is
// right.
std::optional<QString> recordFault(const QString& record) {
    if (isPlaceholder(record))
        return QStringLiteral("it holds no patch (the placeholder \"Dummy\")");
    if (!record.endsWith(QLatin1Char('\n')))
        return QStringLiteral("it has no line end, so the pedal would read the next record as part "
                              "of it");
    QString body = record;
    body.chop(1);
    // The line feed is already off, so a body of exactly 128 characters still passes.
    if (body.size() > maxRecordLength)
        return QStringLiteral("it is %1 characters long, and the pedal keeps at most %2")
            .arg(body.size())
            .arg(maxRecordLength);
    for (const QChar c : std::as_const(body)) {
        if (!isPrintableAscii(c))
            return QStringLiteral("it holds the character %1, which is not plain printable ASCII")
                .arg(characterText(c));
    }
    const QStringList fields = body.split(QLatin1Char(','));
    if (fields.size() != recordFieldCount)
        return QStringLiteral("it has %1 fields where a patch has %2")
            .arg(fields.size())
            .arg(recordFieldCount);
    const auto slot = parseWholeNumber(fields.at(1));
    if (!slot || *slot < 0 || *slot > maxPatch)
        return QStringLiteral("its slot field \"%1\" is not a slot from 0 to %2")
            .arg(fields.at(1))
            .arg(maxPatch);
    return nameFault(fields.at(0));
}

QString fitName(const QString& text, int width) {
    return text.leftJustified(width, QLatin1Char(' '), true);
}

// Gives nothing for empty text, a lone sign, or anything but digits after the sign. Leading zeros
// are fine: "007" is 7.
std::optional<int> parseWholeNumber(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    if (i == t.size())
        return std::nullopt;
    long long value = 0;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow. The limit is on the magnitude, so -2147483648 is refused although an int could
        // hold it.
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return static_cast<int>(negative ? -value : value);
}

QString patchName(const QString& record) {
    const qsizetype comma = record.indexOf(QLatin1Char(','));
    if (comma >= 0)
        return record.left(comma);
    QString whole = record;
    // Strips a whole run of line ends, so both "\n" and "\r\n" go.
    while (whole.endsWith(QLatin1Char('\n')) || whole.endsWith(QLatin1Char('\r')))
        whole.chop(1);
    return whole;
}

std::optional<int> patchSlot(const QString& record) {
    const QStringList fields = record.split(QLatin1Char(','));
    if (fields.size() < 2)
        return std::nullopt;
    // In a record of just two fields the line feed belongs to this one; parseWholeNumber() trims
    // it away.
    return parseWholeNumber(fields.at(1));
}

// The other fields go back untouched, and with three or more fields the line feed survives in the
// last one. The new name and slot are not checked here; recordFault() does that.
std::optional<QString> withNameAndSlot(const QString& record, const QString& name, int slot) {
    QStringList fields = record.split(QLatin1Char(','));
    if (fields.size() < 2)
        return std::nullopt;
    fields[0] = name;
    fields[1] = QString::number(slot);
    return fields.join(QLatin1Char(','));
}

} // namespace kv
