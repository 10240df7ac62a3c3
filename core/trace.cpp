/*
 * Sends diagnostic lines to the console, with a copy for the live TraceCapture. Both public
 * functions go through writeLine, which reads two shared settings: the capture and the target.
 */
#include "core/trace.h"

#include <cstdio>

namespace kv {

namespace {
TraceCapture* capture = nullptr;
TraceTarget target = TraceTarget::StandardOutput;

void writeLine(std::FILE* stream, const QString& line) {
    // Recorded before the target is applied, so a capture still sorts lines by kind under Nowhere
    // or StandardError.
    if (capture)
        (stream == stdout ? capture->lines : capture->errorLines).append(line);
    if (target == TraceTarget::Nowhere)
        return;
    if (target == TraceTarget::StandardError)
        stream = stderr;
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}
} // namespace

TraceCapture::TraceCapture() {
    capture = this;
}
TraceCapture::~TraceCapture() {
    capture = nullptr;
}

void setTraceTarget(TraceTarget to) {
    target = to;
}

void trace(const QString& line) {
    writeLine(stdout, line);
}

void traceError(const QString& line) {
    writeLine(stderr, line);
}

} // namespace kv
