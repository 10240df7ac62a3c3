#include "pty_pedal.h"

#include "raw_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>

#include <cerrno>
#include <stdexcept>

PtyPedal::PtyPedal()
{
    const RawPty pty = openRawPty();
    master_ = pty.master;
    slave_ = pty.slave;
    slavePath_ = pty.slavePath;
    // Writes must never block the test's thread: the tool reads on that same thread.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wakePipe_) != 0)
        throw std::runtime_error("pipe failed");
    reader_ = std::thread([this] { readLoop(); });
}

PtyPedal::~PtyPedal()
{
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

void PtyPedal::readLoop()
{
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        const int nfds = master_ >= 0 ? 2 : 1;
        pollfd* set = master_ >= 0 ? fds : fds + 1;
        if (poll(set, static_cast<nfds_t>(nfds), 50) < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_)
                return;
        }
        if (master_ >= 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                chunks_.push_back({Clock::now(), QByteArray(buffer, static_cast<qsizetype>(n))});
            }
        }
    }
}

void PtyPedal::send(const QByteArray& bytes)
{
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
}

void PtyPedal::sendRaw(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw std::runtime_error("pty write failed");
    }
}

QByteArray PtyPedal::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    QByteArray all;
    for (const Chunk& c : chunks_)
        all += c.bytes;
    return all;
}

std::vector<PtyPedal::Chunk> PtyPedal::chunks() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

void PtyPedal::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.clear();
}

void PtyPedal::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Our own slave descriptor would keep the line alive; drop both ends like a pulled cable.
    if (slave_ >= 0)
        close(slave_);
    slave_ = -1;
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}
