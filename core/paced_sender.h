#pragma once

#include "core/paced_message.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <functional>

namespace kv {

class PedalLink;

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
