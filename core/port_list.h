#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <type_traits>

namespace kv {

// Lists the device names of the serial ports present now. Injected so tests can offer a pty.
class PortLister {
  public:
    PortLister() = default;
    template <typename List,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<List>, PortLister> &&
                                          std::is_invocable_r_v<QStringList, List&>>>
    PortLister(List list) : list_(std::move(list)) {}

    // A lister whose first listing a chooser leaves until its window is on screen, and then makes
    // on a thread of its own: listing the system's ports takes tens of milliseconds, and the
    // window's first frame does without them. `list` must be safe to call from another thread.
    static PortLister listedLater(std::function<QStringList()> list) {
        PortLister lister(std::move(list));
        lister.later_ = true;
        return lister;
    }
    bool isListedLater() const { return later_; }

    QStringList operator()() const { return list_ ? list_() : QStringList(); }
    explicit operator bool() const { return static_cast<bool>(list_); }

  private:
    std::function<QStringList()> list_;
    bool later_ = false;
};

// What the system knows of a port beside its name ("USB2.0-Serial (QinHeng)"), or "".
using PortDescriber = std::function<QString(const QString& device)>;

// The ports as the user knows them: "COM3" on Windows, the full device path elsewhere. Each call
// lists them anew, and notes their descriptions for describePort().
QStringList systemPortNames();
// The product and maker of a port, as the last listing found them.
QString describePort(const QString& device);
// The USB serial number of a port, as the last listing found it; "" when it has none.
QString portSerialNumber(const QString& device);
// Tests stand in their own serial numbers for every caller of portSerialNumber(); an empty
// function goes back to the system's.
void setPortSerialNumberSource(std::function<QString(const QString& device)> source);

// Whether a device found under the pedal's last name is the pedal: the USB serial numbers match,
// or neither has one (a built-in port, a pseudo-terminal).
bool isSameDevice(const QString& rememberedSerial, const QString& serialNow);

// The chooser's order: by name, with numbers compared by value (COM3 before COM12).
bool portNameLess(const QString& a, const QString& b);
// What the chooser offers: the names sorted, or the single entry "No Serial Ports".
QStringList portChoices(QStringList names);

inline const QString noPortsText = QStringLiteral("No Serial Ports");

// Ports given on the command line (--port PATH, repeatable) for devices the system's list misses:
// the simulator, Bluetooth serial ports, ports behind odd drivers. Offered first, described as
// given there; the first is picked once the program's window is on screen, as if the user had
// picked it, and the others only when picked like any other.
void setGivenPorts(const QStringList& devices);
QStringList givenPorts();
inline const QString givenPortText = QStringLiteral("given on the command line");
// The PATHs of every "--port PATH" and "--port=PATH" in a program's arguments.
QStringList givenPortsIn(const QStringList& arguments);

// The port the pedal last identified on, kept between runs, with its USB serial number ("" when
// it had none).
struct RememberedPort {
    QString device;
    QString serialNumber;
};
RememberedPort rememberedPort();
void rememberPort(const QString& device, const QString& serialNumber);
// The entry a chooser shows first: the remembered port when it is listed and is the same device
// (its serial number matches, or neither has one); otherwise the first choice. A board that took
// the pedal's old name is never preselected, where a pick would flash or reset it.
QString preselectedPort(const QStringList& choices, const RememberedPort& remembered,
                        const std::function<QString(const QString&)>& serialNumberOf);

} // namespace kv
