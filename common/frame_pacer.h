#pragma once

#include "core/guard.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace kv {

// Shows what a stream of small changes has come to at most once a frame. A dump from the pedal
// brings a record every few milliseconds; drawn one by one, the list and the status row would be
// painted more than a hundred times a second, far more than anyone can read. The first request
// in a frame schedules the work for the frame's end; requests meanwhile join it. drop() forgets
// what is waiting (the stream's end shows everything itself).
class FramePacer : public QObject {
  public:
    static constexpr int frameMs = 50;

    FramePacer(std::function<void()> work, QObject* parent)
        : QObject(parent), work_(std::move(work)) {
        timer_.setSingleShot(true);
        timer_.setInterval(frameMs);
        connect(&timer_, &QTimer::timeout, this, [this] { guarded("frame", work_); });
    }
    void request() {
        if (!timer_.isActive())
            timer_.start();
    }
    void drop() { timer_.stop(); }

  private:
    std::function<void()> work_;
    QTimer timer_;
};

} // namespace kv
