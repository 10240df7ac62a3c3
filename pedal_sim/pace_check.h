#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace kv {

// Judges a sender's pauses from where the far end saw its records arrive. The far end stamps a
// record when its reader gets to it, and on a busy machine that reader is late now and then (by
// close to 100 ms, seen under load): a late stamp stretches one gap and shortens the next, so a
// short gap alone proves nothing. Stamps are never early, though, and what a sender cannot hide
// is the sum: for every pair of records i < j, the pauses owed between them must have passed,
// less a slack. The earlier side of a pair is taken as the least of a few records in a row
// (`runOfLate`), so one or two stamps late by any amount never set the mark the later records
// are held to; a reader late by up to the slack never fails it either. A pause left out (100 ms
// short) fails it wherever it is, as does a pause kept a little short every time.
class PaceCheck {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int defaultSlackMs = 25;
    // Records in a row whose stamps may all be late by any amount without a fault.
    static constexpr int runOfLate = 2;

    // The shortfall of one record, when its arrival breaks the rule.
    struct Fault {
        int record = 0;          // the record that came too soon (0 is the first)
        int since = 0;           // the earlier record it came too soon after
        int cameMs = 0;          // after that one
        int owedMs = 0;          // the pauses owed between them
        int afterPreviousMs = 0; // after the record just before it
        QString text() const;
    };

    explicit PaceCheck(int slackMs = defaultSlackMs) : slackMs_(slackMs) {}

    // The next record (the first is number 0) arrived at `at`, owing `pauseMs` after the one
    // before it. A fault is reported once; the series then goes on from this record.
    std::optional<Fault> take(Clock::time_point at, int pauseMs);

    // A whole series at once: `pausesMs[k]` is owed between record k - 1 and record k (the first
    // entry is not used); one pause for all when it holds one entry. Empty when the sender kept
    // its pauses; otherwise the first fault.
    static QString check(const std::vector<Clock::time_point>& arrivals,
                         const std::vector<int>& pausesMs, int slackMs = defaultSlackMs);

  private:
    struct Mark {
        int record = 0;
        Clock::time_point at{};
        int owedMs = 0; // pauses owed from the first record to this one
    };
    double value(const Mark& m) const; // its arrival less what it is owed, from the first record

    int slackMs_;
    int count_ = 0;
    int owedMs_ = 0;
    Clock::time_point first_{};
    Clock::time_point previous_{};
    std::deque<Mark> recent_; // the last runOfLate + 1 records
    // Of every run of recent records, the earliest-looking one (the least value, a stamp that
    // cannot all be lateness); of those, the one furthest ahead so far: the mark every later
    // record must keep its distance from.
    std::optional<Mark> mark_;
};

} // namespace kv
