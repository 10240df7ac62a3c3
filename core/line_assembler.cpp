/*
 * Gathers characters in a buffer until a LF hands them over as a contact line or an ordinary one,
 * leaving the buffer empty for the next.
 */
#include "core/line_assembler.h"

namespace kv {

bool isContactLine(const QString& line) {
    return line.startsWith(QLatin1String("hello"));
}

LineAssembler::Result LineAssembler::feed(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    if (value > 127)
        return {Kind::NonAscii, {}, 1};
    if (byte == '\r')
        return {};
    if (byte == '\n') {
        buffer_.append(QLatin1Char('\n'));
        Result done{isContactLine(buffer_) ? Kind::Contact : Kind::Line, buffer_, 0};
        buffer_.clear();
        return done;
    }
    // With a cap of 4, a fifth character discards the four gathered and starts the buffer anew.
    if (buffer_.size() >= cap_) {
        // A pedal that never ends its line must not grow memory without bound.
        const qsizetype dropped = buffer_.size();
        buffer_.clear();
        buffer_.append(QLatin1Char(byte));
        return {Kind::Overflow, {}, dropped};
    }
    buffer_.append(QLatin1Char(byte));
    return {};
}

} // namespace kv
