#pragma once

#include "core/intel_hex.h"
#include "core/paced_message.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

constexpr int delayForArduinoMs = 200;                   // after every message but the preface
constexpr int waitForArduinoMs = 20 * delayForArduinoMs; // after the preface
constexpr int lineLength = 16;                           // image bytes per data record
constexpr int numLabels = 16;
constexpr int numFlags = 8;
constexpr int firstFlag = 8;
constexpr int labelLinesNeeded = numLabels + numFlags;
constexpr int labelNameLength = 16; // names and flags are sent this wide

// "HX0" for MEM1, "HX1" for MEM2.
QString preface(int memNumber);

// "!!,<start>,16,<16 byte values>\n": always 16 values, past the image's end too.
QString dataRecord(const kv::HexImage& image, std::uint32_t start);

// 100 * start / byteCount, unrounded.
double progressValue(std::uint32_t start, std::size_t byteCount);

// A label line without its line end, cut or filled with blanks to 16 characters.
QString labelName(const QString& line);
QString labelRecord(int labelNumber, const QString& line);
// The flag line goes out as read, with its own line feed, then one more.
QString flagRecord(int flagNumber, const QString& line);

// What keeps label lines from being sent, naming the line: every one of the 24 lines must be
// printable ASCII (a name of 16 characters must be 16 bytes on the wire), and a flag line holds
// at most maxFlagLength characters. Nothing when they can all be sent.
constexpr int maxFlagLength = 16;
std::optional<QString> labelLinesFault(const QStringList& lines);

// Names of the labels file (its first 16 lines) longer than a name on the pedal, each with what
// goes out in its place; empty when every one fits.
QString longNamesText(const QStringList& lines);

// How long the messages take on the wire: their pauses, and their bytes at 57600 baud.
int expectedDurationMs(const QList<kv::PacedMessage>& messages);

// The label file beside an image: every ".hex" in the path becomes ".lbl".
QString labelFilenameFor(const QString& imagePath);

// The whole upload after the preface's trace: preface, data records with their progress values,
// end marker, and for MEM2 the label and flag records, each with its pause and console echo.
// labelLines must hold at least 24 lines for MEM2.
QList<kv::PacedMessage> dspUploadMessages(int memNumber, const kv::HexImage& image,
                                          const QStringList& labelLines);

} // namespace kv

namespace kv {

// An upload checked before a byte goes to the pedal: the image read, one run from address 0, no
// larger than a program memory; for MEM2 the label file beside it found, read and checked.
struct UploadPlan {
    enum class Refusal {
        None,
        Unreadable,     // the image file could not be read
        TooLarge,       // more data than a program memory holds
        NotHex,         // not a valid Intel HEX file
        Empty,          // no data records at all
        NotOneRun,      // gaps, or not starting at address 0
        LabelsMissing,  // MEM2 without its label file
        LabelsUnusable, // a label file that cannot be read, is short, or cannot be sent
    };
    Refusal refusal = Refusal::None;
    QString reason; // what the user is told, for a refusal
    QString detail; // a line for standard error, where there is one
    QString notice; // what the user should know before the upload goes ahead (names cut)
    std::optional<kv::HexImage> image; // read, also when refused as Empty, NotOneRun or for labels
    QString labelFilename;             // MEM2
    QStringList labelLines;            // MEM2: the 24 lines
};

UploadPlan prepareUpload(const QString& imagePath, int memNumber);

} // namespace kv
