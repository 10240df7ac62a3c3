// Any byte stream from the pedal through the line assembler: lines end in one LF and hold no CR,
// contact lines are told apart, the partial line never outgrows its cap.
#include "core/line_assembler.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::LineAssembler assembler(256);
    for (size_t i = 0; i < size; ++i) {
        const auto r = assembler.feed(static_cast<char>(data[i]));
        if (r.kind == kv::LineAssembler::Kind::Line || r.kind == kv::LineAssembler::Kind::Contact) {
            if (!r.line.endsWith(QLatin1Char('\n')) || r.line.count(QLatin1Char('\n')) != 1 ||
                r.line.contains(QLatin1Char('\r')))
                std::abort();
            if ((r.kind == kv::LineAssembler::Kind::Contact) !=
                r.line.startsWith(QLatin1String("hello")))
                std::abort();
            for (QChar c : r.line)
                if (c.unicode() > 127)
                    std::abort();
        }
        if (assembler.buffer().size() > 256)
            std::abort();
    }
    return 0;
}
