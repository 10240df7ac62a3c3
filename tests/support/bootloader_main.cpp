// kv-test-bootloader: the tests' simulated bootloader as a program, for a flashing program that
// cannot be linked in (avrdude built for Windows, run under Wine). Prints its device path, serves
// until standard input closes or a line arrives there, then writes the flash (32 KiB, raw) to the
// file given and says how many pages were written.

#include "support/stk500_bootloader.h"

#include <QFile>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-test-bootloader FLASH-OUT\n");
        return 2;
    }
    Stk500Bootloader chip;
    std::printf("%s\n", qPrintable(chip.slavePath()));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(chip.flash()) != Stk500Bootloader::flashSize) {
        std::fprintf(stderr, "kv-test-bootloader: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("pages written: %d\n", chip.pagesWritten());
    return 0;
}
