#pragma once

#include <QByteArray>

#include <cstdint>

// Intel HEX of `data` placed from `address` on, 16 bytes a record, with an end-of-file record.
// Past 64 KiB, extended linear address records give the upper half of the addresses.
inline QByteArray intelHexOf(const QByteArray& data, int address = 0,
                             const QByteArray& lineEnd = "\n") {
    const auto line = [&lineEnd](int type, int at, const QByteArray& payload) {
        QByteArray record;
        record.append(char(payload.size()))
            .append(char((at >> 8) & 0xFF))
            .append(char(at & 0xFF))
            .append(char(type))
            .append(payload);
        std::uint8_t sum = 0;
        for (char c : record)
            sum = std::uint8_t(sum + std::uint8_t(c));
        record.append(char(std::uint8_t(0x100 - sum)));
        return ":" + record.toHex().toUpper() + lineEnd;
    };
    QByteArray out;
    int upper = 0;
    for (int start = 0; start < data.size(); start += 16) {
        const int at = address + start;
        if ((at >> 16) != upper) {
            upper = at >> 16;
            out += line(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF));
        }
        out += line(0, at, data.mid(start, 16));
    }
    return out + ":00000001FF" + lineEnd;
}
