/*
 * Turns a HEX image and its label lines into the ordered list of text messages for an upload.
 * Small functions format one record each, and dspUploadMessages strings them together: preface,
 * data records, HEXEND, then names and flags for MEM 2. Nothing is sent here; each message carries
 * its delay, trace lines and optional progress value for the sender.
 */
#include "dsp_upload.h"

namespace dsp {

// The number counts from 0 here: MEM 1 gives "HX0" and MEM 2 gives "HX1".
QString preface(int memNumber) { return QStringLiteral("HX%1").arg(memNumber - 1); }

QString dataRecord(const kv::HexImage& image, std::uint32_t start)
{
    QString record = QStringLiteral("!!,%1,%2").arg(start).arg(lineLength);
    for (std::uint32_t a = start; a < start + lineLength; ++a)
        record += QLatin1Char(',') + QString::number(image.at(a));
    return record + QLatin1Char('\n');
}

// Start 50 of 200 bytes gives 25. The zero check avoids a division by zero.
double progressValue(std::uint32_t start, std::size_t byteCount)
{
    return byteCount == 0 ? 0.0 : 100.0 * static_cast<double>(start) / static_cast<double>(byteCount);
}

// The LF goes first so that it does not count towards the width; then the name is padded with
// blanks or cut to exactly nameLength.
QString labelName(const QString& line)
{
    QString name = line;
    if (name.endsWith(QLatin1Char('\n')))
        name.chop(1);
    return name.leftJustified(nameLength, QLatin1Char(' '), true);
}

QString labelRecord(int labelNumber, const QString& line)
{
    return QStringLiteral("!L%1:%2\n").arg(labelNumber).arg(labelName(line));
}

QString flagRecord(int flagNumber, const QString& line) { return QStringLiteral("!F%1:%2\n").arg(flagNumber).arg(line); }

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
    // value() returns an empty string past the end of the list, so missing names go out as blanks.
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
            // Flag n takes list index n + 8, so flag 1 would take index 9.
            const QString record = flagRecord(n, labelLines.value(n + 9 - 1));
            messages.append({record.toUtf8(), delayForArduinoMs, {record}, QString(), std::nullopt});
        }
    }
    return messages;
}

} // namespace dsp
