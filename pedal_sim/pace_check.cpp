#include "pedal_sim/pace_check.h"

namespace {
double msBetween(PaceCheck::Clock::time_point a, PaceCheck::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
} // namespace

QString PaceCheck::Fault::text() const {
    QString text = QStringLiteral("record %1 came %2 ms after record %3, where %4 ms were owed")
                       .arg(record)
                       .arg(cameMs)
                       .arg(since)
                       .arg(owedMs);
    if (since != record - 1)
        text += QStringLiteral(" (%1 ms after the record before it)").arg(afterPreviousMs);
    return text;
}

std::optional<PaceCheck::Fault> PaceCheck::take(Clock::time_point at, int pauseMs) {
    const int n = count_++;
    if (n == 0) {
        first_ = previous_ = at;
        owedMs_ = 0;
        ahead_ = {0, at, 0};
        return std::nullopt;
    }
    owedMs_ += pauseMs;
    // Each record's arrival less what it is owed: for every pair i < j, j's value may fall below
    // i's by the slack at most, so the highest value so far is the one to meet.
    const auto value = [this](const Mark& m) { return msBetween(first_, m.at) - m.owedMs; };
    const Mark here{n, at, owedMs_};
    std::optional<Fault> fault;
    if (value(here) < value(ahead_) - slackMs_)
        fault = Fault{n, ahead_.record, static_cast<int>(msBetween(ahead_.at, at)),
                      owedMs_ - ahead_.owedMs, static_cast<int>(msBetween(previous_, at))};
    // After a fault the series goes on from here, so one missing pause is reported once; of
    // records equally far ahead the latest is kept, the one a fault is best told against.
    if (fault || value(here) >= value(ahead_))
        ahead_ = here;
    previous_ = at;
    return fault;
}

QString PaceCheck::check(const std::vector<Clock::time_point>& arrivals,
                         const std::vector<int>& pausesMs, int slackMs) {
    if (pausesMs.empty())
        return QStringLiteral("no pauses given");
    if (pausesMs.size() != 1 && pausesMs.size() != arrivals.size())
        return QStringLiteral("%1 pauses given for %2 records")
            .arg(pausesMs.size())
            .arg(arrivals.size());
    PaceCheck pace(slackMs);
    for (size_t k = 0; k < arrivals.size(); ++k)
        if (const auto fault = pace.take(arrivals[k], pausesMs[pausesMs.size() == 1 ? 0 : k]))
            return fault->text();
    return QString();
}
