#pragma once

#include "pedal_sim/pace_check.h"
#include "support/pty_pedal.h"

#include <QByteArray>
#include <QString>

#include <vector>

// What the pedal on the pty received, line by line, each with the time its line end landed.
struct Arrival {
    QByteArray line;
    PtyPedal::Clock::time_point at;
};
std::vector<Arrival> linesAt(const PtyPedal& pedal);
std::vector<PtyPedal::Clock::time_point> timesOf(const std::vector<Arrival>& arrivals);

// The one pacing check of the tests (and of the simulator): empty when the sender kept its
// pauses as the far end saw them, otherwise which record came too soon. `pausesMs` as
// PaceCheck::check takes them: one for all, or one owed before each record.
QString pacingFault(const std::vector<PtyPedal::Clock::time_point>& arrivals,
                    const std::vector<int>& pausesMs);
inline QString pacingFault(const std::vector<Arrival>& arrivals, const std::vector<int>& pausesMs) {
    return pacingFault(timesOf(arrivals), pausesMs);
}
