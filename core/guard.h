#pragma once

#include "core/trace.h"

#include <QObject>

#include <cstddef>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kv {

// Every handler runs through here: an exception must never unwind into Qt's event loop, which
// would end the program in the middle of a transfer. The failure is reported on stderr and the
// window goes on working.
template <typename F> void guarded(const char* what, F&& action) noexcept {
    try {
        std::forward<F>(action)();
    } catch (const std::exception& e) {
        traceError(QStringLiteral("%1 failed: %2")
                       .arg(QLatin1String(what), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        traceError(QStringLiteral("%1 failed with an unknown error").arg(QLatin1String(what)));
    }
}

namespace detail {
template <typename F, typename Tuple, std::size_t... I>
constexpr bool invocableWithFirst(std::index_sequence<I...>) {
    return std::is_invocable_v<F&, const std::tuple_element_t<I, Tuple>&...>;
}

template <typename F, typename Tuple, std::size_t... I>
void callWithFirst(F& f, const Tuple& args, std::index_sequence<I...>) {
    f(std::get<I>(args)...);
}

// Calls f with as many of the leading arguments as it takes, as Qt does for a slot.
template <std::size_t N, typename F, typename Tuple> void callWithLeading(F& f, const Tuple& args) {
    if constexpr (N == 0)
        f();
    else if constexpr (invocableWithFirst<F, Tuple>(std::make_index_sequence<N>{}))
        callWithFirst(f, args, std::make_index_sequence<N>{});
    else
        callWithLeading<N - 1>(f, args);
}
} // namespace detail

// A signal connection whose handler runs guarded: what the tools run in answer to a signal must
// not let an error out either. Like a slot, the handler takes the signal's leading arguments.
template <typename Sender, typename Signal, typename F>
QMetaObject::Connection connectGuarded(const Sender* sender, Signal signal, const QObject* context,
                                       const char* what, F handler) {
    return QObject::connect(sender, signal, context,
                            [what, handler = std::move(handler)](const auto&... args) mutable {
                                guarded(what, [&] {
                                    const auto all = std::forward_as_tuple(args...);
                                    detail::callWithLeading<sizeof...(args)>(handler, all);
                                });
                            });
}

} // namespace kv
