#include "patch_record.h"

#include "text_file.h"

#include <limits>

namespace kv {

bool isNameCharacter(QChar c) {
    return isPrintableAscii(c) && c != QLatin1Char(',');
}

QString fitName(const QString& text, int width) {
    return text.leftJustified(width, QLatin1Char(' '), true);
}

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
    while (whole.endsWith(QLatin1Char('\n')) || whole.endsWith(QLatin1Char('\r')))
        whole.chop(1);
    return whole;
}

std::optional<int> patchSlot(const QString& record) {
    const QStringList fields = record.split(QLatin1Char(','));
    if (fields.size() < 2)
        return std::nullopt;
    return parseWholeNumber(fields.at(1));
}

std::optional<QString> withNameAndSlot(const QString& record, const QString& name, int slot) {
    QStringList fields = record.split(QLatin1Char(','));
    if (fields.size() < 2)
        return std::nullopt;
    fields[0] = name;
    fields[1] = QString::number(slot);
    return fields.join(QLatin1Char(','));
}

} // namespace kv
