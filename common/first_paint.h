#pragma once

#include <QWidget>

#include <functional>

namespace kv {

// Work that a window's first frame does without (listing the serial ports, opening the history,
// the window's icon) waits until that frame is painted, so that it does not hold the window back.
// Runs `work` once, from the event loop, just after `window` has painted for the first time;
// where the window is not on its way to the screen when the event loop first gets to it (made and
// never shown), at that moment; where it was shown but stays off the screen, a second after it
// was shown. Never after the window is gone. Whatever needs the work done before then (a click
// that needs the history) does it itself, on first use.
void afterFirstPaint(QWidget* window, std::function<void()> work);

} // namespace kv
