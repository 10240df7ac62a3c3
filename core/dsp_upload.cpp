/*
 * Turns a program image, and for memory 2 its labels file, into the timed messages of an upload;
 * nothing is sent here. prepareUpload() reads and checks the files and returns a plan that holds
 * either a refusal with its reason or the image and label lines. dspUploadMessages() then lays
 * these out in sending order: preface, data records, end mark and, for memory 2, names and flags.
 * It repeats none of the checks, so it depends on input that passed them.
 */
#include "core/dsp_upload.h"

#include "core/patch_record.h"
#include "core/text_file.h"
#include "core/wire.h"
#include "core/wording.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace kv {

// Memories are counted from 1 by the caller and from 0 in the message, so memory 2 gives "HX1".
// Unlike the other messages, this one carries no line feed.
QString preface(int memNumber) {
    return QStringLiteral("HX%1").arg(memNumber - 1);
}

// Start address, length and bytes are all written in decimal, so a byte 0x0A goes out as 10. The
// record always has lineLength values; when the image ends inside it, image.at() is asked for
// addresses past the last byte.
QString dataRecord(const HexImage& image, std::uint32_t start) {
    QString record = QStringLiteral("!!,%1,%2").arg(start).arg(lineLength);
    for (std::uint32_t a = start; a < start + lineLength; ++a)
        record += QLatin1Char(',') + QString::number(image.at(a));
    return record + QLatin1Char('\n');
}

// The percentage belongs to the start of a record, so it stays below 100 even for the last one:
// 512 of 2048 bytes gives 25. The zero case avoids a division by zero.
double progressValue(std::uint32_t start, std::size_t byteCount) {
    return byteCount == 0 ? 0.0
                          : 100.0 * static_cast<double>(start) / static_cast<double>(byteCount);
}

QString labelName(const QString& line) {
    QString name = line;
    if (name.endsWith(QLatin1Char('\n')))
        name.chop(1);
    return fitName(name, labelNameLength);
}

QString labelRecord(int labelNumber, const QString& line) {
    return QStringLiteral("!L%1:%2\n").arg(labelNumber).arg(labelName(line));
}

// The line goes out unshortened, unlike a name; labelLinesFault() is what limits its length.
QString flagRecord(int flagNumber, const QString& line) {
    return QStringLiteral("!F%1:%2\n").arg(flagNumber).arg(line);
}

QString longNamesText(const QStringList& lines) {
    QStringList named;
    // Only the first numLabels lines are names; the flag lines after them are never shortened and
    // so need no notice.
    for (int k = 0; k < numLabels && k < lines.size(); ++k) {
        QString line = lines.at(k);
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        if (line.size() > labelNameLength)
            named << QStringLiteral("line %1, \"%2\", goes out as \"%3\"")
                         .arg(k + 1)
                         .arg(line, labelName(line));
    }
    if (named.isEmpty())
        return QString();
    // %2 stands twice in the text and one arg() call fills both. The inner text for %1 chooses
    // between singular and plural.
    return QStringLiteral("%1 longer than %2 characters; the pedal takes the first %2:\n%3.")
        .arg(named.size() == 1
                 ? QStringLiteral("One name in the labels file is")
                 : QStringLiteral("%1 names in the labels file are").arg(named.size()))
        .arg(labelNameLength)
        .arg(named.join(QStringLiteral(";\n")));
}

std::optional<QString> labelLinesFault(const QStringList& lines) {
    // Looks only at the lines that are sent, so text further down the file cannot block an upload.
    // Fewer lines are no fault here; planLabels() tests the count first.
    for (int i = 0; i < labelLinesNeeded && i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // The whole line is tested, including the part of a long name that would be cut off.
        for (const QChar c : std::as_const(line)) {
            if (!isPrintableAscii(c))
                return QStringLiteral("line %1 holds the character %2 (the file read as UTF-8), "
                                      "and only plain ASCII letters, digits, signs and blanks can "
                                      "be sent.")
                    .arg(i + 1)
                    .arg(characterText(c));
        }
        // From index numLabels on the lines are flags. An overlong flag line is refused, while an
        // overlong name is shortened and reported by longNamesText().
        if (i >= numLabels && line.size() > maxFlagLength)
            return QStringLiteral(
                       "line %1 is a flag line of %2 characters; a flag line holds at most %3.")
                .arg(i + 1)
                .arg(line.size())
                .arg(maxFlagLength);
    }
    return std::nullopt;
}

// Adds each message's pause to its time on the wire. The sum is kept in 64 bits and capped at the
// largest int, so a very long list cannot wrap to a negative duration.
int expectedDurationMs(const QList<PacedMessage>& messages) {
    qint64 ms = 0;
    for (const PacedMessage& m : messages)
        ms += m.pauseAfterMs + static_cast<qint64>(wireMs(m.bytes.size()));
    return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

QString labelFilenameFor(const QString& imagePath) {
    QString path = imagePath;
    return path.replace(QStringLiteral(".hex"), QStringLiteral(".lbl"), Qt::CaseSensitive);
}

// The order of the messages is the protocol: the preface names the memory and is followed by the
// long wait, the data comes next, and HEXEND closes it before any name or flag. Only the data
// records carry a progress value.
QList<PacedMessage> dspUploadMessages(int memNumber, const HexImage& image,
                                      const QStringList& labelLines) {
    QList<PacedMessage> messages;
    messages.append({preface(memNumber).toUtf8(),
                     waitForArduinoMs,
                     {},
                     QString(),
                     std::nullopt,
                     true,
                     QString(),
                     QStringLiteral("Waiting for the pedal to get ready: %1 s")});
    const std::size_t count = image.byteCount();
    // Steps by whole records from address 0, so a count that is not a multiple of lineLength still
    // gets a last, full-length record. This covers the program only if it is one run from 0, which
    // planImage() makes sure of.
    for (std::uint32_t p = 0; p < count; p += lineLength) {
        const QString record = dataRecord(image, p);
        messages.append(
            {record.toUtf8(), delayForArduinoMs, {record}, QString(), progressValue(p, count)});
    }
    const QString end = QStringLiteral("HEXEND\n");
    messages.append({end.toUtf8(), delayForArduinoMs, {end}, QString(), std::nullopt});
    if (memNumber == 2) {
        for (int k = 0; k < numLabels; ++k) {
            // The fitted name is used for the length and the "Final" text below, so both agree
            // with what labelRecord() sends. value() gives an empty name for a missing line
            // instead of failing.
            const QString name = labelName(labelLines.value(k));
            const QString record = labelRecord(k, labelLines.value(k));
            messages.append({record.toUtf8(),
                             delayForArduinoMs,
                             {QStringLiteral("Name is %1 characters long").arg(name.size()),
                              QStringLiteral("Final: <%1>").arg(name), record},
                             QString(),
                             std::nullopt,
                             false,
                             QStringLiteral("Sending names %1 of %2").arg(k + 1).arg(numLabels)});
        }
        for (int n = firstFlag; n < firstFlag + numFlags; ++n) {
            const QString record = flagRecord(n, labelLines.value(n + 9 - 1));
            messages.append(
                {record.toUtf8(),
                 delayForArduinoMs,
                 {record},
                 QString(),
                 std::nullopt,
                 false,
                 QStringLiteral("Sending flags %1 of %2").arg(n - firstFlag + 1).arg(numFlags)});
        }
    }
    return messages;
}

} // namespace kv

namespace kv {

namespace {
// The image: read, checked as one program from address 0; a refusal in the plan otherwise.
bool planImage(UploadPlan& plan, const QString& imagePath) {
    using Refusal = UploadPlan::Refusal;
    QString readError;
    const auto bytes = readInputFile(imagePath, &readError);
    if (!bytes) {
        plan.refusal = Refusal::Unreadable;
        plan.detail = QStringLiteral("Cannot read %1: %2").arg(imagePath, readError);
        plan.reason = QStringLiteral("The file %1 could not be read.\n%2\nNothing was sent.")
                          .arg(imagePath, readError);
        return false;
    }
    HexReadResult hex = readIntelHex(*bytes);
    // Tested before the missing image, so a program that is too large gets its own message with
    // the byte count instead of being called invalid HEX.
    if (hex.tooLargeBytes) {
        plan.refusal = Refusal::TooLarge;
        plan.detail = QStringLiteral("%1: %2").arg(imagePath, hex.error);
        plan.reason =
            QStringLiteral(
                "The file %1 holds a program of %2 bytes, but a program memory of the pedal "
                "holds at most %3 bytes. It is not a program for the pedal.\nNothing was sent.")
                .arg(imagePath)
                .arg(*hex.tooLargeBytes)
                .arg(maxImageBytes);
        return false;
    }
    if (!hex.image) {
        plan.refusal = Refusal::NotHex;
        plan.detail =
            QStringLiteral("%1 line %2: %3").arg(imagePath).arg(hex.errorLine).arg(hex.error);
        plan.reason =
            QStringLiteral(
                "The file %1 is not a valid Intel HEX file.\nLine %2: %3.\nNothing was sent.")
                .arg(imagePath)
                .arg(hex.errorLine)
                .arg(hex.error);
        return false;
    }
    // The image moves into the plan before the last two checks, so a plan refused as Empty or
    // NotOneRun still holds one. Callers have to go by the refusal, not by whether an image is
    // there.
    plan.image = std::move(hex.image);
    const HexImage& image = *plan.image;
    // An empty image has to be out of the way before the next check, whose message dereferences
    // the lowest and highest address.
    if (image.byteCount() == 0) {
        plan.refusal = Refusal::Empty;
        plan.reason = QStringLiteral("The file %1 holds no program: not one byte of data.\n"
                                     "Nothing was sent.")
                          .arg(imagePath);
        return false;
    }
    // dspUploadMessages() walks the addresses from 0 up to byteCount(), so data with gaps or an
    // offset would not go out as the file places it.
    if (!image.isOneRunFromZero()) {
        plan.refusal = Refusal::NotOneRun;
        plan.reason =
            QStringLiteral(
                "The file %1 does not hold one continuous program starting at address 0 "
                "(its data lies at 0x%2 to 0x%3 with gaps or an offset).\nNothing was sent.")
                .arg(imagePath)
                .arg(*image.lowestAddress(), 0, 16)
                .arg(*image.highestAddress(), 0, 16);
        return false;
    }
    return true;
}

// MEM2's label file beside the image: there, readable, whole and sendable.
void planLabels(UploadPlan& plan, const QString& imagePath) {
    using Refusal = UploadPlan::Refusal;
    // Set before the first check, so the plan names the file it looked for even when it is
    // refused.
    plan.labelFilename = labelFilenameFor(imagePath);
    if (!QFileInfo::exists(plan.labelFilename)) {
        plan.refusal = Refusal::LabelsMissing;
        plan.reason = QStringLiteral(
            "The labels file is missing.\nMake sure you choose the correct MEM2.hex file");
        plan.detail = QStringLiteral("Looked for the labels file at %1")
                          .arg(QDir::toNativeSeparators(plan.labelFilename));
        return;
    }
    QString error;
    const auto lines = readTextLines(plan.labelFilename, &error, labelLinesNeeded);
    // No lines at all means the read failed, too few means an incomplete file; both share one
    // refusal, and the reason tells them apart.
    if (!lines || lines->size() < labelLinesNeeded) {
        plan.refusal = Refusal::LabelsUnusable;
        plan.reason =
            lines
                ? QStringLiteral("The labels file %1 is incomplete: it holds %2, and 16 program "
                                 "and knob names and 8 flag lines (24 lines) are "
                                 "needed.\nNothing was sent.")
                      .arg(plan.labelFilename)
                      .arg(counted(lines->size(), QStringLiteral("line"), QStringLiteral("lines")))
                : QStringLiteral("The labels file %1 could not be read.\n%2")
                      .arg(plan.labelFilename, error);
        return;
    }
    if (const auto fault = labelLinesFault(*lines)) {
        plan.refusal = Refusal::LabelsUnusable;
        plan.reason = QStringLiteral("The labels file %1 cannot be sent: %2\nNothing was sent.")
                          .arg(plan.labelFilename, *fault);
        return;
    }
    // The lines enter the plan only after every check has passed. Long names are no refusal: the
    // notice tells how they will be shortened.
    plan.labelLines = *lines;
    plan.notice = longNamesText(*lines);
}
} // namespace

// The labels are looked at only once the image has passed, so an image refusal is not replaced by
// one about labels. For other memories the label fields are not filled in, and dspUploadMessages()
// does not read them.
UploadPlan prepareUpload(const QString& imagePath, int memNumber) {
    UploadPlan plan;
    if (planImage(plan, imagePath) && memNumber == 2)
        planLabels(plan, imagePath);
    return plan;
}

} // namespace kv
