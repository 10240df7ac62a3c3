/*
 * Parses Intel HEX text into a map of bytes by address. readIntelHex() walks the lines,
 * decodeRecord() turns each into checked bytes, and HexReader applies them in file order, since an
 * address record shifts the data records after it. Both report a fault as text, to which the walk
 * adds the line number. The image is moved into the result only after an end-of-file record and
 * within the size limit.
 */
#include "core/intel_hex.h"

#include <QList>

#include <optional>
#include <variant>

namespace kv {

std::uint8_t HexImage::at(std::uint32_t address) const {
    const auto it = bytes_.find(address);
    return it == bytes_.end() ? 0xFF : it->second;
}

bool HexImage::isOneRunFromZero() const {
    if (bytes_.empty())
        return true;
    // The keys are distinct and sorted, so the two ends prove there is no gap: addresses 0, 1, 2,
    // 5 are four bytes, but the last is 5 and not 3.
    return bytes_.begin()->first == 0 && bytes_.rbegin()->first == bytes_.size() - 1;
}

std::optional<std::uint32_t> HexImage::lowestAddress() const {
    return bytes_.empty() ? std::nullopt : std::optional<std::uint32_t>(bytes_.begin()->first);
}

std::optional<std::uint32_t> HexImage::highestAddress() const {
    return bytes_.empty() ? std::nullopt : std::optional<std::uint32_t>(bytes_.rbegin()->first);
}

bool HexImage::put(std::uint32_t address, std::uint8_t value) {
    // emplace leaves an existing byte as it was, so the first value stays even when a different
    // one is refused.
    const auto [it, inserted] = bytes_.emplace(address, value);
    return inserted || it->second == value;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

namespace {
// One record's bytes, after the ':' and checked (hex digits, length, checksum); or why not.
std::variant<QByteArray, QString> decodeRecord(const QByteArray& line) {
    // Needs a line that is not empty; the caller skips blank ones. Leading blanks are not removed,
    // so an indented record is refused here.
    if (line.at(0) != ':')
        return QStringLiteral("the record does not start with ':'");
    const QByteArray digits = line.mid(1);
    if (digits.size() % 2 != 0)
        return QStringLiteral("odd number of hex digits");
    QByteArray record;
    for (qsizetype i = 0; i < digits.size(); i += 2) {
        const int hi = hexDigit(digits.at(i));
        const int lo = hexDigit(digits.at(i + 1));
        if (hi < 0 || lo < 0)
            return QStringLiteral("'%1' is not a hex digit")
                .arg(QLatin1Char(hi < 0 ? digits.at(i) : digits.at(i + 1)));
        record.append(static_cast<char>(hi * 16 + lo));
    }
    // Five bytes are the least a record has: count, two address bytes, type and checksum. Checked
    // first because the count is read from the record next.
    if (record.size() < 5)
        return QStringLiteral("the record is too short");
    const int count = static_cast<std::uint8_t>(record.at(0));
    if (record.size() != count + 5)
        return QStringLiteral("the byte count %1 does not match the record's length").arg(count);
    // The sum includes the checksum byte and wraps at 256, so a good record gives 0: for
    // ":00000001FF", 01 + FF = 0x100, which leaves 0.
    std::uint8_t sum = 0;
    for (const char c : std::as_const(record))
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    if (sum != 0)
        return QStringLiteral("checksum mismatch");
    return record;
}

// The records, one after another, into an image.
struct HexReader {
    std::size_t maxBytes;
    HexImage image;
    // Added to the address of each data record. A type 02 or 04 record replaces it, and it holds
    // until the next one.
    std::uint32_t base = 0;
    bool ended = false;
    std::size_t dataBytes = 0;

    // A checked record; why it is refused, or nothing.
    std::optional<QString> take(const QByteArray& record) {
        // char may be signed; without the cast a byte of 0x80 or more would turn negative and
        // spoil the addresses built from it.
        const auto u8 = [&](qsizetype i) { return static_cast<std::uint8_t>(record.at(i)); };
        const int count = u8(0);
        const int type = u8(3);
        switch (type) {
        case 0x00:
            return takeData(record, base + ((u8(1) << 8) | u8(2)));
        case 0x01:
            if (count != 0)
                return QStringLiteral("the end-of-file record carries data");
            ended = true;
            return std::nullopt;
        case 0x02:
            if (count != 2)
                return QStringLiteral("an extended segment address record needs 2 bytes");
            // A segment counts in steps of 16 bytes: 0x1000 gives base 0x10000.
            base = ((u8(4) << 8) | u8(5)) << 4;
            return std::nullopt;
        case 0x04:
            if (count != 2)
                return QStringLiteral("an extended linear address record needs 2 bytes");
            // These are the upper 16 address bits: 0x0001 gives base 0x10000. The cast comes
            // before the shift so that values from 0x8000 up do not overflow an int.
            base = static_cast<std::uint32_t>((u8(4) << 8) | u8(5)) << 16;
            return std::nullopt;
        case 0x03:
        case 0x05:
            // Start addresses mean nothing to a DSP image; checked and passed over.
            if (count != 4)
                return QStringLiteral("a start address record needs 4 bytes");
            return std::nullopt;
        default:
            return QStringLiteral("unknown record type %1").arg(type, 2, 16, QLatin1Char('0'));
        }
    }

    // A byte given again with the same value (a record repeated) counts once: the size limit is
    // about the image, not the file. Past the limit nothing more is kept, and the rest is counted
    // as it comes.
    std::optional<QString> takeData(const QByteArray& record, std::uint32_t at) {
        const int count = static_cast<std::uint8_t>(record.at(0));
        for (int i = 0; i < count; ++i) {
            // The byte that first passes the limit is still stored: with maxBytes 4, the fifth new
            // byte makes dataBytes 5, and the sixth is only counted. From there on repeats count
            // too, and differing values are no longer noticed.
            if (dataBytes > maxBytes) {
                ++dataBytes;
                continue;
            }
            const std::uint32_t address = at + static_cast<std::uint32_t>(i);
            // Asked before put(), which returns true both for a new byte and for the same value
            // again.
            const bool repeated = image.has(address);
            if (!image.put(address, static_cast<std::uint8_t>(record.at(4 + i))))
                return QStringLiteral("address 0x%1 is given two different values")
                    .arg(address, 0, 16);
            if (!repeated)
                ++dataBytes;
        }
        return std::nullopt;
    }
};
} // namespace

HexReadResult readIntelHex(const QByteArray& text, std::size_t maxBytes) {
    HexReadResult result;
    HexReader reader{maxBytes, {}};
    int lineNumber = 0;
    int lastRecordLine = 0;
    // Reports whatever lineNumber holds at the moment of the call.
    auto fail = [&](const QString& why) {
        result.errorLine = lineNumber;
        result.error = why;
        return result;
    };
    // Line by line without splitting the whole text first: a file of line ends alone would make
    // millions of empty lines.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArray line = text.mid(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines count for the numbering and are allowed even after the end-of-file record.
        if (line.trimmed().isEmpty())
            continue;
        lastRecordLine = lineNumber;
        if (reader.ended)
            return fail(QStringLiteral("data after the end-of-file record"));
        const auto record = decodeRecord(line);
        if (const QString* why = std::get_if<QString>(&record))
            return fail(*why);
        if (const auto why = reader.take(std::get<QByteArray>(record)))
            return fail(*why);
    }
    if (!reader.ended) {
        lineNumber = std::max(lastRecordLine, 1);
        return fail(QStringLiteral("the end-of-file record is missing"));
    }
    // Judged only after the last line, so the count is complete and a faulty record is reported
    // ahead of the size.
    if (reader.dataBytes > maxBytes) {
        result.tooLargeBytes = reader.dataBytes;
        result.error =
            QStringLiteral("the image holds %1 bytes, more than the %2 a program memory can hold")
                .arg(reader.dataBytes)
                .arg(maxBytes);
        return result;
    }
    result.image = std::move(reader.image);
    return result;
}

} // namespace kv
