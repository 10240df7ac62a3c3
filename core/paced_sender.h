#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <functional>

namespace kv {

class PedalLink;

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

struct PacedResult {
    int sent = 0; // messages fully written
    bool ok = true;
    bool stopped = false; // stopped on request before message `sent`; ok is then false
    QString error;        // why the write of message `sent` failed
};

// Sends the messages in order, each pushed out before its pause, while the window shows
// progress and stays busy. Stops at the first failed write, and before the next message once
// `stopRequested` holds (the message on the wire and its pause are finished first, and a message
// joined to the next is finished with that one). The busy state's progress says what goes on:
// before message i is written, its stepText or else progressText(i) (empty when neither is
// given), and during a pause with a waitText, that text with the seconds left.
PacedResult sendPaced(PedalLink& link, const QList<PacedMessage>& messages,
                      const std::function<QString(int index)>& progressText,
                      const std::function<void(double)>& onProgress = {},
                      const std::function<bool()>& stopRequested = {});

} // namespace kv
