#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace kv {

// The pedal's ATmega328P keeps its 57600-baud serial bootloader at 0x7800: a firmware image
// must lie wholly below it.
constexpr std::uint32_t bootloaderAddress = 0x7800;

// CRC-32 with the common IEEE polynomial (reflected, as zlib computes it).
std::uint32_t crc32(const QByteArray& bytes);

// A firmware image that may be flashed, and what identifies it.
struct FirmwareImage {
    QString path;
    QByteArray bytes; // lowest to highest address, gaps filled with 0xFF
    std::uint32_t lowest = 0;
    std::size_t dataBytes = 0; // the bytes the file holds
    std::uint32_t crc = 0;     // over `bytes`

    // "Kestova_Firmware.hex, 12,034 bytes, CRC-32 1A2B3C4D"
    QString identity() const;
    QString crcText() const;
    QString sizeText() const; // "12,034"
};

// Reads and checks a firmware image as it is chosen and before avrdude runs: an Intel HEX file
// the reader accepts, holding data, all of it below the bootloader. Nothing, and why (naming the
// file), when it cannot be flashed.
std::optional<FirmwareImage> readFirmwareImage(const QString& path, QString* refusal);

} // namespace kv
