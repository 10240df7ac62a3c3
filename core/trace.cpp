#include "trace.h"

#include <cstdio>

namespace kv {

namespace {
TraceCapture* capture = nullptr;

void writeLine(std::FILE* stream, const QString& line)
{
    if (capture)
        (stream == stdout ? capture->lines : capture->errorLines).append(line);
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

TraceCapture::TraceCapture() { capture = this; }
TraceCapture::~TraceCapture() { capture = nullptr; }

void trace(const QString& line) { writeLine(stdout, line); }

void traceError(const QString& line) { writeLine(stderr, line); }

} // namespace kv
