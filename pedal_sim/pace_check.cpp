#include "pedal_sim/pace_check.h"

namespace kv {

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

double PaceCheck::value(const Mark& m) const {
    return msBetween(first_, m.at) - m.owedMs;
}

std::optional<PaceCheck::Fault> PaceCheck::take(Clock::time_point at, int pauseMs) {
    const int n = count_++;
    if (n == 0) {
        first_ = at;
        owedMs_ = 0;
    } else {
        owedMs_ += pauseMs;
    }
    const Mark here{n, at, owedMs_};
    // For every pair i < j, j's value may fall below i's by the slack at most; i is taken as the
    // least of a run of records, so a stamp that is merely late does not set the mark.
    std::optional<Fault> fault;
    if (mark_ && value(here) < value(*mark_) - slackMs_)
        fault = Fault{n, mark_->record, static_cast<int>(msBetween(mark_->at, at)),
                      owedMs_ - mark_->owedMs, static_cast<int>(msBetween(previous_, at))};
    previous_ = at;
    if (fault) {
        // The series goes on from here, so one missing pause is reported once.
        recent_.clear();
        mark_.reset();
    }
    recent_.push_back(here);
    if (static_cast<int>(recent_.size()) > runOfLate + 1)
        recent_.pop_front();
    // The run that ends here (shorter at the start of a series): its earliest-looking record,
    // the latest of equals.
    Mark least = recent_.front();
    for (const Mark& m : recent_)
        if (value(m) <= value(least))
            least = m;
    // Of records equally far ahead the latest is kept, the one a fault is best told against.
    if (!mark_ || value(least) >= value(*mark_))
        mark_ = least;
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

} // namespace kv
