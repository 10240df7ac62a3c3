#include "core/port_watcher.h"

#include "core/guard.h"
#include "core/platform/platform.h"

namespace kv {

PortWatcher::PortWatcher(QObject* parent) : QObject(parent) {
    // Device nodes appear a moment after the event, and a plug brings several events.
    settle_.setSingleShot(true);
    settle_.setInterval(250);
    connectGuarded(&settle_, &QTimer::timeout, this, "port list", [this] { emit portsChanged(); });
    live_ = platform::watchSerialDevices(this, [this] { onEvent(); });
}

PortWatcher::~PortWatcher() = default;

void PortWatcher::onEvent() {
    settle_.start();
}

} // namespace kv
