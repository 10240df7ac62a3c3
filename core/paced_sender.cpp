#include "core/paced_sender.h"

#include "core/busy.h"
#include "core/pedal_link.h"
#include "core/trace.h"

#include <QScopeGuard>

namespace kv {

PacedResult sendPaced(PedalLink& link, const QList<PacedMessage>& messages,
                      const std::function<QString(int index)>& progressText,
                      const std::function<void(double)>& onProgress,
                      const std::function<bool()>& stopRequested) {
    PacedResult result;
    BusyScope busy(progressText ? progressText(0) : QString());
    Busy& b = Busy::instance();
    // Contact lines that come while two joined messages are on their way are answered right after
    // the second, and whatever way the send ends, none stays unanswered.
    bool held = false;
    const auto release = qScopeGuard([&] {
        if (held)
            link.holdContactReplies(false);
    });
    for (int i = 0; i < messages.size(); ++i) {
        const PacedMessage& m = messages.at(i);
        // A stop waits until the joined messages are both out: the first alone would leave the
        // pedal with half a line, which whatever comes next would complete.
        if (!held && stopRequested && stopRequested()) {
            result.ok = false;
            result.stopped = true;
            result.error = QStringLiteral("stopped on request");
            return result;
        }
        const int total = static_cast<int>(messages.size());
        b.progress(!m.stepText.isEmpty() ? m.stepText
                   : progressText        ? progressText(i)
                                         : QString(),
                   i, total);
        for (const QString& line : m.traceBefore)
            trace(line);
        if (m.progress && onProgress)
            onProgress(*m.progress);
        if (!link.writeNow(m.bytes)) {
            result.ok = false;
            result.error = link.lastError();
            traceError(QStringLiteral("Write to the pedal failed: %1").arg(result.error));
            return result;
        }
        ++result.sent;
        if (held != m.joinedToNext) {
            held = m.joinedToNext;
            link.holdContactReplies(held);
        }
        if (!m.traceAfter.isNull())
            trace(m.traceAfter);
        if (m.pauseAfterMs > 0 && !m.waitText.isEmpty()) {
            // Counted down in whole seconds, so the window never sits still for long.
            for (int left = m.pauseAfterMs; left > 0;) {
                b.progress(m.waitText.arg((left + 999) / 1000), i, total);
                const int step = left % 1000 == 0 ? 1000 : left % 1000;
                b.wait(step);
                left -= step;
            }
        } else if (m.pauseAfterMs > 0) {
            b.wait(m.pauseAfterMs);
        }
    }
    if (progressText)
        b.progress(progressText(static_cast<int>(messages.size()) - 1),
                   static_cast<int>(messages.size()), static_cast<int>(messages.size()));
    return result;
}

} // namespace kv
