#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace kv {

// A program image read from an Intel HEX file: the data bytes by address.
class HexImage {
public:
    // The number of data bytes in the image.
    std::size_t byteCount() const { return bytes_.size(); }
    // The byte at an address; 0xFF (erased flash) where the file holds none.
    std::uint8_t at(std::uint32_t address) const;
    bool has(std::uint32_t address) const { return bytes_.count(address) != 0; }
    // True when the bytes form one run starting at address 0 (or there are none).
    bool isOneRunFromZero() const;
    std::optional<std::uint32_t> lowestAddress() const;
    std::optional<std::uint32_t> highestAddress() const;

    // Adds a byte; false when the address already holds a different value.
    bool put(std::uint32_t address, std::uint8_t value);

private:
    std::map<std::uint32_t, std::uint8_t> bytes_;
};

struct HexReadResult {
    std::optional<HexImage> image; // set when the whole file is good
    int errorLine = 0;             // 1-based line of the first fault
    QString error;                 // what is wrong there
};

// Reads Intel HEX records 00 to 05, with LF or CR LF line ends and hex digits in either case.
// Every checksum is verified; the first fault ends the read with its line number.
HexReadResult readIntelHex(const QByteArray& text);

} // namespace kv
