#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// Console diagnostics. Each call writes one line and flushes it at once, so the order stays
// right when stdout and stderr are interleaved in a terminal or a log.
void trace(const QString& line);
void traceError(const QString& line);

// Where trace lines go: the windows write them to standard output; a program whose standard
// output carries its results sends them to standard error, or nowhere. Diagnostics go to standard
// error unless the target is Nowhere: such a program says what went wrong in its own words.
enum class TraceTarget { StandardOutput, StandardError, Nowhere };
void setTraceTarget(TraceTarget target);

// Records the trace lines written while it lives (they still go to the console as well), so a
// test can check them. One at a time.
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    QStringList lines;      // standard output
    QStringList errorLines; // standard error
};

} // namespace kv
