/*
 * Cuts the chunks a PtyPedal recorded into timed lines, and reduces those to bare times for
 * PaceCheck to judge.
 */
#include "support/pacing.h"

std::vector<Arrival> linesAt(const PtyPedal& pedal) {
    std::vector<Arrival> lines;
    QByteArray pending;
    for (const auto& chunk : pedal.chunks()) {
        for (char c : chunk.bytes) {
            pending += c;
            if (c == '\n') {
                // Chunks "ab" and "c\nd\n" give "abc\n" and "d\n", both stamped with the second
                // chunk's time.
                lines.push_back({pending, chunk.at});
                pending.clear();
            }
        }
    }
    // Bytes after the last line feed are left out.
    return lines;
}

std::vector<PtyPedal::Clock::time_point> timesOf(const std::vector<Arrival>& arrivals) {
    std::vector<PtyPedal::Clock::time_point> times;
    for (const Arrival& a : arrivals)
        times.push_back(a.at);
    return times;
}

QString pacingFault(const std::vector<PtyPedal::Clock::time_point>& arrivals,
                    const std::vector<int>& pausesMs) {
    return kv::PaceCheck::check(arrivals, pausesMs);
}
