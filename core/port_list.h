#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

// Lists the device names of the serial ports present now. Injected so tests can offer a pty.
using PortLister = std::function<QStringList()>;
// What the system knows of a port beside its name ("USB2.0-Serial (QinHeng)"), or "".
using PortDescriber = std::function<QString(const QString& device)>;

// The ports as the user knows them: "COM3" on Windows, the full device path elsewhere. Each call
// lists them anew, and notes their descriptions for describePort().
QStringList systemPortNames();
// The product and maker of a port, as the last listing found them.
QString describePort(const QString& device);
// The USB serial number of a port, as the last listing found it; "" when it has none.
QString portSerialNumber(const QString& device);

// Starts listing the ports on a thread of its own, since that can take tens of milliseconds; the
// returned lister hands over that first result, waiting for it if need be, and lists anew on every
// later call. Start it before the toolkit.
PortLister listPortsInBackground();

// What the chooser offers: the names sorted, or the single entry "No Serial Ports".
QStringList portChoices(QStringList names);

inline const QString noPortsText = QStringLiteral("No Serial Ports");

// Ports given on the command line (--port PATH, repeatable) for devices the system's list misses:
// the simulator, Bluetooth serial ports, ports behind odd drivers. Offered first, described as
// given there, and opened only when picked like any other.
void setGivenPorts(const QStringList& devices);
QStringList givenPorts();
inline const QString givenPortText = QStringLiteral("given on the command line");
// The PATHs of every "--port PATH" and "--port=PATH" in a program's arguments.
QStringList givenPortsIn(const QStringList& arguments);

// The port the pedal last identified on, kept between runs, and shown first when present.
QString rememberedPort();
void rememberPort(const QString& device);

} // namespace kv
