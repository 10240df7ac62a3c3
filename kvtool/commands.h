#pragma once

#include <QStringList>

namespace kvtool {

enum Exit { Success = 0, Failure = 1, UsageError = 2 };

// The whole program: arguments as the application got them (program name first).
int run(const QStringList& arguments);

} // namespace kvtool
