#include "core/firmware_image.h"

#include "core/intel_hex.h"
#include "core/text_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <array>

namespace kv {

namespace {
QString grouped(qlonglong n) {
    return QLocale(QLocale::English).toString(n); // 30,720
}

QString hex4(std::uint32_t address) {
    return QStringLiteral("%1").arg(address, 4, 16, QLatin1Char('0'));
}

// An image that reaches into the bootloader: where it first does, and how far past the room
// below it the image ends.
QString bootloaderRefusal(const QString& shown, const HexImage& image) {
    const std::uint32_t highest = *image.highestAddress();
    std::uint32_t first = bootloaderAddress;
    while (!image.has(first))
        ++first; // there is data at highest, at the latest
    const qlonglong over = qlonglong(highest) + 1 - bootloaderAddress;
    const QString overBy =
        QStringLiteral("%1 %2 over %3")
            .arg(grouped(over), over == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"),
                 grouped(bootloaderAddress));
    // All in one arg(): a "%2" in a file name stays as it is.
    if (image.byteCount() > bootloaderAddress)
        return QStringLiteral("The firmware image %1 holds more than %2 bytes; the pedal has room "
                              "for %2 below its bootloader. It reaches into the bootloader at "
                              "0x%3 and is %4.")
            .arg(shown, grouped(bootloaderAddress), hex4(first), overBy);
    return QStringLiteral("The firmware image %1 holds data at 0x%2, where the pedal's bootloader "
                          "sits: an image must end below 0x%3. It is %4, the bytes that fit below "
                          "the bootloader.")
        .arg(shown, hex4(first), hex4(bootloaderAddress), overBy);
}
} // namespace

std::uint32_t crc32(const QByteArray& bytes) {
    // Built once, on the first call: entry n is what eight single-bit steps make of the byte n, so
    // the loop below handles a whole byte per lookup.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // Starts with all bits set and is inverted at the end, so no bytes at all give 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ static_cast<std::uint8_t>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QString FirmwareImage::crcText() const {
    // Padded to eight digits: 0x1A2B becomes "00001A2B".
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper();
}

QString FirmwareImage::sizeText() const {
    return grouped(bytes.size());
}

QString FirmwareImage::identity() const {
    return QStringLiteral("%1, %2 bytes, CRC-32 %3")
        .arg(QFileInfo(path).fileName(), grouped(bytes.size()), crcText());
}

std::optional<FirmwareImage> readFirmwareImage(const QString& path, QString* refusal) {
    const QString shown = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        *refusal = QStringLiteral("The firmware image %1 does not exist.").arg(shown);
        return std::nullopt;
    }
    QString readError;
    const auto text = readInputFile(path, &readError);
    if (!text) {
        *refusal =
            QStringLiteral("The firmware image %1 could not be read: %2").arg(shown, readError);
        return std::nullopt;
    }
    // Read with room to spare beyond the bootloader, so that an image reaching into it can be
    // told where and by how much.
    const HexReadResult hex = readIntelHex(*text, maxImageBytes);
    if (hex.tooLargeBytes) {
        *refusal = QStringLiteral("The firmware image %1 holds more than %2 bytes; the pedal has "
                                  "room for %2 below its bootloader.")
                       .arg(shown, grouped(bootloaderAddress));
        return std::nullopt;
    }
    if (!hex.image) {
        *refusal = QStringLiteral("The firmware image %1 is not a valid Intel HEX file (line %2: "
                                  "%3).")
                       .arg(shown, QString::number(hex.errorLine), hex.error);
        return std::nullopt;
    }
    if (hex.image->byteCount() == 0) {
        *refusal = QStringLiteral("The firmware image %1 holds no data.").arg(shown);
        return std::nullopt;
    }
    const std::uint32_t lowest = *hex.image->lowestAddress();
    const std::uint32_t highest = *hex.image->highestAddress();
    if (highest >= bootloaderAddress) {
        *refusal = bootloaderRefusal(shown, *hex.image);
        return std::nullopt;
    }
    FirmwareImage image;
    image.path = info.absoluteFilePath();
    image.lowest = lowest;
    image.dataBytes = hex.image->byteCount();
    image.bytes.reserve(static_cast<qsizetype>(highest - lowest + 1));
    for (std::uint32_t address = lowest; address <= highest; ++address)
        image.bytes.append(static_cast<char>(hex.image->at(address)));
    image.crc = crc32(image.bytes);
    return image;
}

} // namespace kv
