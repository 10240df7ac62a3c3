#pragma once

#include <QByteArray>

#include <cstdint>

// Intel HEX of `data` placed from `address` on, 16 bytes a record, with an end-of-file record.
inline QByteArray intelHexOf(const QByteArray& data, int address = 0,
                             const QByteArray& lineEnd = "\n") {
    QByteArray out;
    for (int start = 0; start < data.size(); start += 16) {
        const QByteArray chunk = data.mid(start, 16);
        const int at = address + start;
        QByteArray record;
        record.append(char(chunk.size()))
            .append(char(at >> 8))
            .append(char(at & 0xFF))
            .append(char(0))
            .append(chunk);
        std::uint8_t sum = 0;
        for (char c : record)
            sum = std::uint8_t(sum + std::uint8_t(c));
        record.append(char(std::uint8_t(0x100 - sum)));
        out += ":" + record.toHex().toUpper() + lineEnd;
    }
    return out + ":00000001FF" + lineEnd;
}
