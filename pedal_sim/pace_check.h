#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

// Judges a sender's pauses from where the far end saw its records arrive. The far end stamps a
// record when its reader gets to it, and on a busy machine that reader is late now and then: a
// late stamp stretches one gap and shortens the next, and a short gap alone proves nothing. What
// a sender cannot hide is the sum: for every pair of records i < j, the pauses owed between them
// must have passed, less a slack for the reader's lateness. A pause left out (100 ms short) fails
// it whatever the reader did; a reader late by up to the slack, over any number of records, never
// does.
class PaceCheck {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int defaultSlackMs = 25;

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
    // before it.
    // A fault is reported once; the series then goes on from this record.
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
    int slackMs_;
    int count_ = 0;
    int owedMs_ = 0;
    Clock::time_point first_{};
    Clock::time_point previous_{};
    // The record whose arrival, less the pauses owed to it, is the latest so far: the one every
    // later record must keep its distance from.
    Mark ahead_;
};
