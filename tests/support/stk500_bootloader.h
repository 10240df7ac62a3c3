#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// A simulated ATmega328P with the Arduino serial bootloader (STK500 version 1) on a
// pseudo-terminal. avrdude talks to slavePath(); the test reads the flash back when avrdude is
// done.
class Stk500Bootloader {
  public:
    static constexpr int flashSize = 32 * 1024;

    Stk500Bootloader();
    ~Stk500Bootloader();
    Stk500Bootloader(const Stk500Bootloader&) = delete;
    Stk500Bootloader& operator=(const Stk500Bootloader&) = delete;

    QString slavePath() const { return slavePath_; }
    QByteArray flash() const;
    int pagesWritten() const { return pagesWritten_; }
    // From then on the chip answers nothing, as a bootloader that has crashed.
    void goSilentAfterPages(int pages) { silentAfter_ = pages; }
    // Each page written or read takes this long, as at 57600 baud (the pty itself is instant).
    void setPageDelayMs(int ms) { pageDelayMs_ = ms; }
    // Reads back the byte at this flash address wrong (every bit flipped), as a flash that did
    // not take it.
    void corruptReadAt(int address) { corruptAt_ = address; }

  private:
    void run();
    // Handles one whole command at the front of `in`; returns the bytes it used (0: need more).
    qsizetype handle(const QByteArray& in, QByteArray& out);

    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
    mutable std::mutex mutex_;
    QByteArray flash_;
    std::uint32_t address_ = 0;
    std::atomic<int> pagesWritten_{0};
    std::atomic<int> silentAfter_{-1};
    std::atomic<int> pageDelayMs_{0};
    std::atomic<int> corruptAt_{-1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
