#pragma once

#include <QStringList>

namespace kv::tool {

// 130 after Ctrl+C, as shells report a command ended by SIGINT.
enum Exit { Success = 0, Failure = 1, UsageError = 2, Interrupted = 130 };

// Whether these arguments ask for a page to be drawn (setlist --pdf): the program then starts
// with Qt Gui, which every other command goes without.
bool drawsPages(const QStringList& arguments);

// The whole program: arguments as the application got them (program name first).
int run(const QStringList& arguments);

} // namespace kv::tool
