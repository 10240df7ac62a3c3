#pragma once

#include <QObject>
#include <QTimer>

namespace kv {

// Tells when serial ports come and go, from the system's own device notifications (on Linux
// udev's), which cost nothing while nothing happens.
// Where no such notification is built in, isLive() is false and the chooser rescans when its list
// is opened instead.
class PortWatcher : public QObject {
    Q_OBJECT
  public:
    explicit PortWatcher(QObject* parent = nullptr);
    ~PortWatcher() override;
    PortWatcher(const PortWatcher&) = delete;
    PortWatcher& operator=(const PortWatcher&) = delete;

    bool isLive() const { return live_; }

  signals:
    // A burst of device events has settled: list the ports again.
    void portsChanged();

  private:
    void onEvent();
    bool live_ = false;
    QTimer settle_;
};

} // namespace kv
