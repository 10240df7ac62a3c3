/*
 * Opens the pseudo-terminal pair and sets raw mode through the slave; the caller owns both
 * descriptors and has to close them.
 */
#include "support/raw_pty.h"

#include <pty.h>
#include <termios.h>

#include <stdexcept>

RawPty openRawPty() {
    RawPty pty;
    char name[256] = {};
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    pty.slavePath = QString::fromLocal8Bit(name);
    termios tio{};
    tcgetattr(pty.slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(pty.slave, TCSANOW, &tio);
    return pty;
}
