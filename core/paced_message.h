#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// One message of an open-loop transfer: its bytes, the trace lines around the write, and the pause
// that follows it on the wire.
struct PacedMessage {
    QByteArray bytes;
    int pauseAfterMs = 0;
    QStringList traceBefore;        // lines written before the bytes
    QString traceAfter;             // written after the bytes when not null
    std::optional<double> progress; // handed to onProgress just before the bytes go out
    // The pedal reads this message and the next as one line (this one has no line end), so
    // nothing else, a contact reply included, may go out between them.
    bool joinedToNext = false;
    // What the transfer is doing while this message goes out, in place of the caller's text.
    QString stepText = {};
    // What it waits for during the pause after this message, "%1" standing for the whole
    // seconds left; shown again each second as they count down.
    QString waitText = {};
};

} // namespace kv
