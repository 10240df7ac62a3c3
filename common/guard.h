#pragma once

#include "trace.h"

#include <exception>
#include <utility>

namespace kv {

// Every handler runs through here: an exception must never unwind into Qt's event loop, which
// would end the program in the middle of a transfer. The failure is reported on stderr and the
// window goes on working.
template <typename F> void guarded(const char* what, F&& action) noexcept
{
    try {
        std::forward<F>(action)();
    } catch (const std::exception& e) {
        traceError(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        traceError(QStringLiteral("%1 failed with an unknown error").arg(QLatin1String(what)));
    }
}

} // namespace kv
