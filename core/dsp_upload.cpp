#include "dsp_upload.h"

#include "patch_record.h"
#include "text_file.h"

#include <algorithm>
#include <limits>

namespace dsp {

QString preface(int memNumber) { return QStringLiteral("HX%1").arg(memNumber - 1); }

QString dataRecord(const kv::HexImage& image, std::uint32_t start)
{
    QString record = QStringLiteral("!!,%1,%2").arg(start).arg(lineLength);
    for (std::uint32_t a = start; a < start + lineLength; ++a)
        record += QLatin1Char(',') + QString::number(image.at(a));
    return record + QLatin1Char('\n');
}

double progressValue(std::uint32_t start, std::size_t byteCount)
{
    return byteCount == 0 ? 0.0 : 100.0 * static_cast<double>(start) / static_cast<double>(byteCount);
}

QString labelName(const QString& line)
{
    QString name = line;
    if (name.endsWith(QLatin1Char('\n')))
        name.chop(1);
    return kv::fitName(name, nameLength);
}

QString labelRecord(int labelNumber, const QString& line)
{
    return QStringLiteral("!L%1:%2\n").arg(labelNumber).arg(labelName(line));
}

QString flagRecord(int flagNumber, const QString& line) { return QStringLiteral("!F%1:%2\n").arg(flagNumber).arg(line); }

std::optional<QString> labelLinesFault(const QStringList& lines)
{
    for (int i = 0; i < labelLinesNeeded && i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        for (const QChar c : std::as_const(line)) {
            if (!kv::isPrintableAscii(c))
                return QStringLiteral("line %1 holds the character U+%2, and only plain ASCII letters, digits, signs "
                                      "and blanks can be sent.")
                    .arg(i + 1)
                    .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        }
        if (i >= numLabels && line.size() > maxFlagLength)
            return QStringLiteral("line %1 is a flag line of %2 characters; a flag line holds at most %3.")
                .arg(i + 1)
                .arg(line.size())
                .arg(maxFlagLength);
    }
    return std::nullopt;
}

int expectedDurationMs(const QList<kv::PacedMessage>& messages)
{
    qint64 ms = 0;
    for (const kv::PacedMessage& m : messages)
        ms += m.pauseAfterMs + m.bytes.size() * 10 * 1000 / 57600; // 10 bits a byte on the wire
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

QString labelFilenameFor(const QString& imagePath)
{
    QString path = imagePath;
    return path.replace(QStringLiteral(".hex"), QStringLiteral(".lbl"), Qt::CaseSensitive);
}

QList<kv::PacedMessage> dspUploadMessages(int memNumber, const kv::HexImage& image, const QStringList& labelLines)
{
    QList<kv::PacedMessage> messages;
    messages.append({preface(memNumber).toUtf8(), waitForArduinoMs, {}, QString(), std::nullopt});
    const std::size_t count = image.byteCount();
    for (std::uint32_t p = 0; p < count; p += lineLength) {
        const QString record = dataRecord(image, p);
        messages.append({record.toUtf8(), delayForArduinoMs, {record}, QString(), progressValue(p, count)});
    }
    const QString end = QStringLiteral("HEXEND\n");
    messages.append({end.toUtf8(), delayForArduinoMs, {end}, QString(), std::nullopt});
    if (memNumber == 2) {
        for (int k = 0; k < numLabels; ++k) {
            const QString name = labelName(labelLines.value(k));
            const QString record = labelRecord(k, labelLines.value(k));
            messages.append({record.toUtf8(), delayForArduinoMs,
                             {QStringLiteral("Name is %1 characters long").arg(name.size()),
                              QStringLiteral("Final: <%1>").arg(name), record},
                             QString(), std::nullopt});
        }
        for (int n = firstFlag; n < firstFlag + numFlags; ++n) {
            const QString record = flagRecord(n, labelLines.value(n + 9 - 1));
            messages.append({record.toUtf8(), delayForArduinoMs, {record}, QString(), std::nullopt});
        }
    }
    return messages;
}

} // namespace dsp
