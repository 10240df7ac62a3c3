/*
 * Plays the device end of a serial flash upload: a background thread reads commands from the
 * pseudo-terminal's master, answers them and keeps the programmed bytes in memory. run() gathers
 * input and calls handle() until no whole command is left, so commands may arrive split or joined.
 * Page commands work at the address set by the last address command. The mutex guards the flash
 * contents shared with the test's thread; the fault and delay settings are atomics, so a test can
 * change them mid-transfer.
 */
#include "support/stk500_bootloader.h"

#include "support/raw_pty.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace {
constexpr char insync = 0x14;
constexpr char ok = 0x10;
} // namespace

Stk500Bootloader::Stk500Bootloader() : flash_(flashSize, char(0xFF)) {
    const RawPty pty = openRawPty();
    master_ = pty.master;
    slave_ = pty.slave;
    slavePath_ = pty.slavePath;
    // Started last, since run() uses master_ at once.
    thread_ = std::thread([this] { run(); });
}

Stk500Bootloader::~Stk500Bootloader() {
    // An idle thread sees the flag within one 50 ms poll. It is joined before master_ closes
    // because it still uses that descriptor.
    stop_ = true;
    thread_.join();
    close(master_);
    close(slave_);
}

QByteArray Stk500Bootloader::flash() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flash_;
}

void Stk500Bootloader::run() {
    QByteArray in;
    char buffer[1024];
    while (!stop_) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 50) <= 0 || !(fd.revents & POLLIN))
            continue;
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        in.append(buffer, static_cast<qsizetype>(n));
        for (;;) {
            QByteArray out;
            const bool page = !in.isEmpty() && (in.at(0) == 0x64 || in.at(0) == 0x74);
            const qsizetype used = handle(in, out);
            if (used == 0)
                break;
            in.remove(0, used);
            // The command has already taken effect, only its answer is dropped: with a limit of 2,
            // the third page is stored and counted but gets no reply, nor does anything after it.
            const int silent = silentAfter_;
            if (silent >= 0 && pagesWritten_ > silent)
                continue; // swallowed: a bootloader that no longer answers
            if (page && pageDelayMs_ > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pageDelayMs_.load()));
            if (!out.isEmpty()) {
                [[maybe_unused]] ssize_t w =
                    write(master_, out.constData(), static_cast<size_t>(out.size()));
            }
        }
    }
}

qsizetype Stk500Bootloader::handle(const QByteArray& in, QByteArray& out) {
    if (in.isEmpty())
        return 0;
    const auto u8 = [&in](qsizetype i) { return static_cast<unsigned char>(in.at(i)); };
    // Length of the command at the front, end-of-packet byte included; 0 while not all there.
    auto need = [&in](qsizetype length) { return in.size() >= length; };
    switch (u8(0)) {
    case 0x30: // GET_SYNC
    case 0x50: // ENTER_PROGMODE
    case 0x51: // LEAVE_PROGMODE
        if (!need(2))
            return 0;
        out = QByteArray() + insync + ok;
        return 2;
    case 0x41: { // GET_PARAMETER
        if (!need(3))
            return 0;
        const unsigned char parameter = u8(1);
        char value = 0x03;
        if (parameter == 0x80)
            value = 0x02; // hardware version
        else if (parameter == 0x81)
            value = 0x04; // software major
        else if (parameter == 0x82)
            value = 0x04; // software minor
        out = QByteArray() + insync + value + ok;
        return 3;
    }
    case 0x42: // SET_DEVICE: 20 parameters
        if (!need(22))
            return 0;
        out = QByteArray() + insync + ok;
        return 22;
    case 0x45: { // SET_DEVICE_EXT: its second byte counts what follows it, end byte included
        // A count of 5 makes 7 bytes in all: the command, the count and the 5 it covers.
        if (!need(2) || !need(u8(1) + 2))
            return 0;
        out = QByteArray() + insync + ok;
        return u8(1) + 2;
    }
    case 0x75: // READ_SIGN: ATmega328P
        if (!need(2))
            return 0;
        out = QByteArray() + insync + char(0x1E) + char(0x95) + char(0x0F) + ok;
        return 2;
    case 0x55: // LOAD_ADDRESS, in words
        if (!need(4))
            return 0;
        // Low byte first: 0x40 0x00 is word 0x40, so byte address 128. Page commands don't advance
        // it.
        address_ = (static_cast<std::uint32_t>(u8(2)) << 8 | u8(1)) * 2;
        out = QByteArray() + insync + ok;
        return 4;
    case 0x56: // UNIVERSAL
        if (!need(6))
            return 0;
        out = QByteArray() + insync + char(0) + ok;
        return 6;
    case 0x64: { // PROG_PAGE: size, memory type, data, end
        if (!need(4))
            return 0;
        // High byte first, unlike the address: 0x00 0x80 is 128 data bytes, 133 for the whole
        // command.
        const int size = u8(1) << 8 | u8(2);
        if (!need(4 + size + 1))
            return 0;
        // Other memory types are acknowledged but neither stored nor counted.
        if (in.at(3) == 'F') {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < size && address_ + std::uint32_t(i) < flashSize; ++i)
                flash_[address_ + std::uint32_t(i)] = in.at(4 + i);
            ++pagesWritten_;
        }
        out = QByteArray() + insync + ok;
        return 4 + size + 1;
    }
    case 0x74: { // READ_PAGE
        if (!need(5))
            return 0;
        const int size = u8(1) << 8 | u8(2);
        QByteArray data;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            data = in.at(3) == 'F' ? flash_.mid(address_, size) : QByteArray(size, char(0xFF));
        }
        // A read running past the end of flash still returns the full size, padded with 0xFF.
        data = data.leftJustified(size, char(0xFF));
        // Only the reply is altered, not flash_: with 100 set, a 128-byte read at address 0 has
        // its byte 100 inverted. The default of -1 matches no address.
        const int corrupt = corruptAt_;
        if (in.at(3) == 'F' && corrupt >= static_cast<int>(address_) &&
            corrupt < static_cast<int>(address_) + size)
            data[corrupt - static_cast<int>(address_)] =
                static_cast<char>(~data.at(corrupt - static_cast<int>(address_)));
        out = QByteArray() + insync + data + ok;
        return 5;
    }
    default:
        // Dropping a single byte lets the next call try the one after it as a command.
        return 1; // noise between commands
    }
}
