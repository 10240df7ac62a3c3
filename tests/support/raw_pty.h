#pragma once

#include <QString>

// Opens a pseudo-terminal with the slave side in raw mode (no echo, no CR/LF translation), so
// bytes pass exactly as written. Throws when the system has none to give.
struct RawPty {
    int master = -1;
    int slave = -1;
    QString slavePath;
};
RawPty openRawPty();
