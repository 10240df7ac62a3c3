#include "core/port_watcher.h"

#include "core/guard.h"

#ifdef KV_HAVE_UDEV
#include <QSocketNotifier>

#include <libudev.h>
#endif

namespace kv {

#ifdef KV_HAVE_UDEV
struct PortWatcher::Monitor {
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
    ~Monitor() {
        delete notifier;
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
};
#else
struct PortWatcher::Monitor {};
#endif

PortWatcher::PortWatcher(QObject* parent) : QObject(parent) {
    // Device nodes appear a moment after the event, and a plug brings several events.
    settle_.setSingleShot(true);
    settle_.setInterval(250);
    connectGuarded(&settle_, &QTimer::timeout, this, "port list", [this] { emit portsChanged(); });
#ifdef KV_HAVE_UDEV
    auto* m = new Monitor;
    monitor_ = m;
    m->context = udev_new();
    if (m->context)
        m->monitor = udev_monitor_new_from_netlink(m->context, "udev");
    if (m->monitor &&
        udev_monitor_filter_add_match_subsystem_devtype(m->monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(m->monitor) >= 0) {
        m->notifier = new QSocketNotifier(udev_monitor_get_fd(m->monitor), QSocketNotifier::Read);
        connectGuarded(m->notifier, &QSocketNotifier::activated, this, "port watcher",
                       [this] { onEvent(); });
        live_ = true;
    }
#endif
}

PortWatcher::~PortWatcher() {
    delete monitor_;
}

void PortWatcher::onEvent() {
#ifdef KV_HAVE_UDEV
    // Take every event that is waiting; what matters is only that something changed.
    while (udev_device* device = udev_monitor_receive_device(monitor_->monitor))
        udev_device_unref(device);
#endif
    settle_.start();
}

} // namespace kv
