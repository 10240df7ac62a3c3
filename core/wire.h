#pragma once

#include <QtGlobal>

namespace kv {

// The pedal's serial line: 57600 baud, 8 data bits, no parity, 1 stop bit.
constexpr int wireBaud = 57600;
// A byte on the wire: a start bit, 8 data bits, a stop bit.
constexpr int wireBitsPerByte = 10;
constexpr int wireBytesPerSecond = wireBaud / wireBitsPerByte;

// How long `bytes` take on the wire, in milliseconds.
constexpr double wireMs(qint64 bytes) {
    return static_cast<double>(bytes) * wireBitsPerByte * 1000.0 / wireBaud;
}

} // namespace kv
