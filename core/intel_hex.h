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
    // The file's data bytes, all of them, when it holds more than the reader takes (the image
    // is then not set and errorLine is 0).
    std::optional<std::size_t> tooLargeBytes;
};

// Larger than any program memory of the pedal, its DSP's or its microcontroller's; an image this
// big is a wrong file, and would take hours to send.
constexpr std::size_t maxImageBytes = 64 * 1024;

// Reads Intel HEX records 00 to 05, with LF or CR LF line ends and hex digits in either case.
// Every checksum is verified; the first fault ends the read with its line number. An image of
// more than maxBytes data bytes is refused (tooLargeBytes), without holding more than that.
HexReadResult readIntelHex(const QByteArray& text, std::size_t maxBytes = maxImageBytes);

} // namespace kv
