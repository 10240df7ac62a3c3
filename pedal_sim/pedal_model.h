#pragma once

#include "pedal_sim/pace_check.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace kv {

// How the pedal behaves on its serial line, as far as the tools can see: it keeps 128 slots,
// answers "RX-" with its records in slot order, stores every record it receives in the slot its
// second field names, takes DSP uploads, and expects its contact lines answered with "R". Bytes
// in, bytes out: the caller owns the line and its timing. It also checks what it receives the
// way the real pedal would suffer from it, and reports what it finds.
class PedalModel {
  public:
    using Clock = std::chrono::steady_clock;

    // A record that arrives this soon after the previous one could be lost by the pedal. Judged
    // over the series (PaceCheck), so a late stamp of the line's reader is not taken for it.
    static constexpr int minimumGapMs = 90;
    // The longest record the pedal holds is 128 characters before its line feed. Anything much
    // longer is noise (a flashing program's binary, a tool gone wrong), never kept whole.
    static constexpr int maxLineBytes = 256;
    // The pedal restarts when its port opens; it says nothing until it has booted.
    static constexpr int bootMs = 50;
    inline static const QByteArray contactLine = "hello\n";

    // 128 records "Patch <slot>,<slot>,..." as a pedal fresh from the factory might hold.
    static QStringList generatedBank();

    explicit PedalModel(QStringList bank = generatedBank());

    // Takes what the tool sent, arriving at `at`; returns what the pedal answers (a dump).
    QByteArray receive(const QByteArray& bytes, Clock::time_point at);
    // A tool opened the line: the pedal restarted, so nothing half received before counts.
    void lineOpened();
    // Between a DSP preface and the end of its upload, when the pedal sends no contact lines.
    bool uploading() const;

    // The next contact line, sent at `at`. A previous one still unanswered is reported first.
    QByteArray contactDue(Clock::time_point at);
    bool contactUnanswered() const { return contactSentAt_.has_value(); }
    // Reports the contact line that is still unanswered, and stops waiting for its answer.
    void giveUpContact();

    const QStringList& bank() const { return bank_; }
    void setBank(const QStringList& bank) { bank_ = bank; }
    // The next record for this slot is lost on the way (a flaky cable), once.
    void loseNextRecordFor(int slot) { lose_ = slot; }

    // Problems found and uploads checked, one line each; and every line received.
    std::function<void(const QString&)> report;
    std::function<void(const QString&)> lineReceived;
    // Asked at each "RX-" when set: false leaves the request unanswered (a dump still on its way).
    std::function<bool()> mayAnswerDump;

    // CRC-32 (as zip and PNG compute it) of a DSP image's bytes.
    static quint32 crc32(const QByteArray& bytes);

  private:
    void takeLine(const QByteArray& line, Clock::time_point at);
    void takeDspLine(const QByteArray& line);
    void say(const QString& text) const;

    QStringList bank_;
    QByteArray buffer_;
    bool droppingLine_ = false; // until the line feed of a line too long to keep
    int lose_ = -1;
    // Its reader stamps a record when it gets to it, and on a busy machine it gets there late
    // now and then (53 ms was seen with a build and two CPU hogs beside it): a reader late by less
    // than this is never taken for a hasty sender. A pause left out (100 ms) is still caught, as
    // is a pause kept short every time.
    static constexpr int readerSlackMs = 75;
    PaceCheck pace_{readerSlackMs};
    std::optional<Clock::time_point> contactSentAt_; // unanswered
    Clock::time_point startedAt_ = Clock::now();

    struct Upload {
        int mem = 0;
        QByteArray image;
        int records = 0;
        int labels = 0;
        int flags = 0;
        bool ended = false;
    };
    std::optional<Upload> upload_;
    void takeDspData(Upload& u, const QByteArray& line);
    void takeLabelOrFlag(Upload& u, const QByteArray& line);
};

} // namespace kv
