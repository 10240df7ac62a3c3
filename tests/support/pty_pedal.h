#pragma once

#include "pedal_sim/pedal_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Plays the pedal on the master side of a pseudo-terminal. The tool opens slavePath() with its
// real QSerialPort; the test writes what the pedal sends and reads, with time stamps, what the
// tool sent. A background thread drains the master so arrival times are taken as bytes land.
class PtyPedal {
  public:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        Clock::time_point at;
        QByteArray bytes;
    };

    PtyPedal();
    ~PtyPedal();
    PtyPedal(const PtyPedal&) = delete;
    PtyPedal& operator=(const PtyPedal&) = delete;

    QString slavePath() const { return slavePath_; }
    void send(const QByteArray& bytes);
    // A short write from any thread; never runs the event loop. Returns when written (when
    // queued, once the pedal is paced at the wire's rate).
    void sendRaw(const QByteArray& bytes);

    // From now on everything the pedal sends (its dumps, its greeting, what the caller sends)
    // goes out at the wire's pace, as the pedal's UART sends it: 57600 baud, 10 bits a byte. Byte
    // k of a message lands k + 1 byte times after the line is free for it; the bytes are written
    // in small chunks on that schedule, and a chunk written late is made up by the next, so the
    // pace does not drift. send() and sendRaw() then queue and return at once. For the benchmark,
    // whose floors count the dumps' time on the wire; the tests keep the instant pedal.
    void paceAtWireRate();
    // When the last byte the pedal sent was written; nothing before the first.
    std::optional<Clock::time_point> lastSentAt() const;
    // Everything received so far.
    QByteArray received() const;
    std::vector<Chunk> chunks() const;
    void clearReceived();
    // Waits (running the Qt event loop) until `predicate(received())` holds or the time is up.
    template <typename P> bool waitFor(P predicate, int timeoutMs = 5000);
    // The pedal is unplugged: the master side closes, the tool's next read or write fails.
    void unplug();
    // Runs `action` once on the test's thread as soon as `predicate(received())` holds, checked
    // every 2 ms while the event loop runs (also inside the tool's pauses). Faults are injected
    // at a point of the transfer this way, not at a guessed moment.
    void whenReceived(std::function<bool(const QByteArray&)> predicate,
                      std::function<void()> action);

    // From now on the pedal greets every tool that opens the line with these bytes, a moment
    // after the opening (the pedal boots when a tool opens its port). An opening shows on a
    // pseudo-terminal as the tool setting its speed, as the simulator sees it. Bytes sent before
    // the opening are what an earlier tool left unread.
    // `inFlight` arrives at once on the opening: what an earlier tool's transfer still had on the
    // wire. The greeting comes well after the tool's settling time, as the real pedal's boot
    // does: a greeting that landed inside it would be thrown away with the line's leftovers
    // whenever a busy machine kept the tool from its port for a few tens of milliseconds.
    void greetOnOpen(const QByteArray& bytes = "KV\n", int bootMs = 250,
                     const QByteArray& inFlight = QByteArray());
    // How many openings were seen.
    int openings() const;

    // The pedal model: from now on the pedal keeps these 128 slots, stores every record it
    // receives in the slot its second field names, and answers "RX-" with its 128 records in slot
    // order, as the pedal does.
    void playBank(const QStringList& bank);
    QStringList bank() const;
    // The next record for this slot is lost on the way (a flaky cable), once.
    void loseNextRecordFor(int slot);

  private:
    void readLoop();
    // Writes what the wire's schedule has made due; when the next chunk falls due, nothing when
    // no paced output is waiting.
    std::optional<Clock::time_point> writeDue();
    void queuePaced(const QByteArray& bytes);

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    mutable std::mutex mutex_;
    std::vector<Chunk> chunks_;
    std::thread reader_;
    bool stop_ = false;
    bool unplugged_ = false;
    int wakePipe_[2] = {-1, -1};
    std::vector<std::unique_ptr<QTimer>> watches_;
    std::optional<kv::PedalModel> model_; // under mutex_; set by playBank
    QByteArray greeting_;                 // under mutex_; empty: no greeting
    QByteArray inFlight_;
    int bootMs_ = 0;
    int openings_ = 0;
    std::optional<Clock::time_point> greetAt_;    // reader thread only
    std::optional<Clock::time_point> lastSentAt_; // under mutex_
    // Paced output, under mutex_: each message with the moment its first byte starts on the wire.
    struct Paced {
        QByteArray bytes;
        Clock::time_point start;
        qsizetype written = 0;
    };
    bool paced_ = false;
    std::deque<Paced> outgoing_;
    Clock::time_point lineFreeAt_{}; // when the last queued byte has crossed the wire
    void watchForOpen();
};

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

template <typename P> bool PtyPedal::waitFor(P predicate, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate(received())) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}
