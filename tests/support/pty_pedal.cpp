#include "support/pty_pedal.h"

#include "support/raw_pty.h"

#include "core/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

PtyPedal::PtyPedal() {
    const RawPty pty = openRawPty();
    master_ = pty.master;
    slave_ = pty.slave;
    slavePath_ = pty.slavePath;
    // Writes must never block the test's thread: the tool reads on that same thread.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wakePipe_) != 0)
        throw std::runtime_error("pipe failed");
    // Wakes are only a nudge: one in the pipe is as good as many, and the reader drains them.
    for (const int end : wakePipe_)
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { readLoop(); });
}

PtyPedal::~PtyPedal() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    [[maybe_unused]] auto n = write(wakePipe_[1], "x", 1);
    reader_.join();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
    close(wakePipe_[0]);
    close(wakePipe_[1]);
}

namespace {
// The speed the line rests at while no tool has it; a tool's opening sets its own.
constexpr speed_t idleSpeed = B50;

// Paced output is written this many bytes at a time: 2.8 ms on the wire.
constexpr qsizetype pacedChunk = 16;

// How many bytes have crossed the wire `elapsed` after the first one started.
qsizetype bytesAcross(PtyPedal::Clock::duration elapsed) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return ns <= 0 ? 0 : static_cast<qsizetype>(ns * kv::wireBytesPerSecond / 1'000'000'000);
}

// How long `bytes` take on the wire, rounded up to the nanosecond so that bytesAcross() of it
// is `bytes` again.
PtyPedal::Clock::duration wireTime(qsizetype bytes) {
    const qint64 ns = (static_cast<qint64>(bytes) * 1'000'000'000 + kv::wireBytesPerSecond - 1) /
                      kv::wireBytesPerSecond;
    return std::chrono::duration_cast<PtyPedal::Clock::duration>(std::chrono::nanoseconds(ns));
}
} // namespace

void PtyPedal::paceAtWireRate() {
    std::lock_guard<std::mutex> lock(mutex_);
    paced_ = true;
}

std::optional<PtyPedal::Clock::time_point> PtyPedal::lastSentAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSentAt_;
}

void PtyPedal::queuePaced(const QByteArray& bytes) {
    // The wire carries one thing at a time: a message waits for the one before it.
    const Clock::time_point start = std::max(Clock::now(), lineFreeAt_);
    outgoing_.push_back({bytes, start});
    lineFreeAt_ = start + wireTime(bytes.size());
}

std::optional<PtyPedal::Clock::time_point> PtyPedal::writeDue() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!outgoing_.empty()) {
        Paced& p = outgoing_.front();
        // From the message's start, never from the last write: a late write catches up.
        const qsizetype due = std::min(p.bytes.size(), bytesAcross(Clock::now() - p.start));
        if (due > p.written) {
            const ssize_t n = write(master_, p.bytes.constData() + p.written,
                                    static_cast<size_t>(due - p.written));
            if (n > 0) {
                p.written += n;
                lastSentAt_ = Clock::now();
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                outgoing_.clear(); // the line is gone
                return std::nullopt;
            }
            if (p.written < due) // the line is full until the tool reads
                return Clock::now() + std::chrono::milliseconds(1);
        }
        if (p.written < p.bytes.size())
            return p.start + wireTime(std::min(p.written + pacedChunk, p.bytes.size()));
        outgoing_.pop_front();
    }
    return std::nullopt;
}

void PtyPedal::greetOnOpen(const QByteArray& bytes, int bootMs, const QByteArray& inFlight) {
    std::lock_guard<std::mutex> lock(mutex_);
    termios tio{};
    if (slave_ >= 0 && tcgetattr(slave_, &tio) == 0) {
        cfsetispeed(&tio, idleSpeed);
        cfsetospeed(&tio, idleSpeed);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    greeting_ = bytes;
    bootMs_ = bootMs;
    inFlight_ = inFlight;
}

int PtyPedal::openings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openings_;
}

void PtyPedal::watchForOpen() {
    QByteArray greeting;
    QByteArray inFlight;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (greeting_.isEmpty() || slave_ < 0 || unplugged_)
            return;
        termios tio{};
        if (tcgetattr(slave_, &tio) == 0 && cfgetospeed(&tio) != idleSpeed) {
            // Back to rest, so the next opening shows too.
            cfsetispeed(&tio, idleSpeed);
            cfsetospeed(&tio, idleSpeed);
            tcsetattr(slave_, TCSANOW, &tio);
            ++openings_;
            greetAt_ = Clock::now() + std::chrono::milliseconds(bootMs_);
            inFlight = inFlight_;
        }
        if (greetAt_ && Clock::now() >= *greetAt_) {
            greetAt_.reset();
            greeting = greeting_;
        }
    }
    sendRaw(inFlight);
    sendRaw(greeting);
}

void PtyPedal::readLoop() {
    char buffer[4096];
    for (;;) {
        int fd;
        bool greeting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
            fd = unplugged_ ? -1 : master_;
            greeting = !greeting_.isEmpty();
        }
        if (greeting)
            watchForOpen();
        int timeoutMs = greeting ? 2 : 50;
        if (const auto next = writeDue()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<qint64>(wait.count(), 0, timeoutMs));
        }
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char wakes[64];
            while (read(wakePipe_[0], wakes, sizeof wakes) > 0) {
            }
        }
        if (ready <= 0 || fd < 0 || !(fds[1].revents & POLLIN))
            continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        QByteArray answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0 && !unplugged_) {
                chunks_.push_back({Clock::now(), QByteArray(buffer, static_cast<qsizetype>(n))});
                if (model_)
                    answer = model_->receive(chunks_.back().bytes, chunks_.back().at);
            }
        }
        // Outside the lock: the write may wait for the tool to read, and the test's thread may
        // want the lock meanwhile.
        if (!answer.isEmpty())
            sendRaw(answer);
    }
}

void PtyPedal::send(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (paced_) {
            queuePaced(bytes);
            [[maybe_unused]] auto n = write(wakePipe_[1], "w", 1);
            return;
        }
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = write(master_, p, static_cast<size_t>(left));
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The line is full until the tool reads: let it.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            continue;
        }
        if (n <= 0)
            throw std::runtime_error("pty write failed");
        p += n;
        left -= n;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastSentAt_ = Clock::now();
}

void PtyPedal::sendRaw(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (paced_) {
            queuePaced(bytes);
            // The reader writes it: wake it from its wait for the tool's bytes.
            [[maybe_unused]] auto n = write(wakePipe_[1], "w", 1);
            return;
        }
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw std::runtime_error("pty write failed");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lastSentAt_ = Clock::now();
}

void PtyPedal::playBank(const QStringList& bank) {
    std::lock_guard<std::mutex> lock(mutex_);
    model_.emplace(bank);
}

QStringList PtyPedal::bank() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return model_ ? model_->bank() : QStringList();
}

void PtyPedal::loseNextRecordFor(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (model_)
        model_->loseNextRecordFor(slot);
}

QByteArray PtyPedal::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray all;
    for (const Chunk& c : chunks_)
        all += c.bytes;
    return all;
}

std::vector<PtyPedal::Chunk> PtyPedal::chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

void PtyPedal::clearReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.clear();
}

void PtyPedal::whenReceived(std::function<bool(const QByteArray&)> predicate,
                            std::function<void()> action) {
    // Each watch keeps its own timer until the pedal goes, so an action may start the next watch.
    auto* timer = watches_.emplace_back(std::make_unique<QTimer>()).get();
    timer->setInterval(2);
    QObject::connect(timer, &QTimer::timeout,
                     [this, timer, predicate = std::move(predicate), action = std::move(action)] {
                         if (!predicate(received()))
                             return;
                         timer->stop();
                         action();
                     });
    timer->start();
}

void PtyPedal::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_)
        return;
    unplugged_ = true;
    outgoing_.clear();
    // Our own slave descriptor would keep the line alive; drop both ends like a pulled cable.
    close(slave_);
    slave_ = -1;
    // The master's number is pointed at /dev/null rather than freed, so no descriptor opened
    // later can take that number while the reader thread may still be polling it.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, master_) < 0)
        throw std::runtime_error("could not unplug the pty");
    close(null);
}
