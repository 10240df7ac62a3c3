/*
 * Lists the system's serial ports, orders them for a chooser and picks the entry to start on.
 * systemPortNames() refills two tables, and describePort() and portSerialNumber() answer from them
 * until the next listing, unless a serial number source is set. The remembered port goes through
 * the settings, and preselectedPort() accepts it only if its serial number agrees as well as its
 * name. Ports from the command line are kept in a list apart from those tables.
 */
#include "core/port_list.h"

#include "core/platform/platform.h"
#include "core/settings.h"

#include <QHash>
#include <QSerialPortInfo>
#include <QSettings>

#include <algorithm>
#include <mutex>

namespace kv {

namespace {
// Guards both tables below: hold it for as long as a reference to either is in use.
std::mutex descriptionsMutex;
QHash<QString, QString>& descriptions() {
    static QHash<QString, QString> table;
    return table;
}
QHash<QString, QString>& serialNumbers() {
    static QHash<QString, QString> table;
    return table;
}

const QString rememberedKey = QStringLiteral("pedal/lastPort");
const QString rememberedSerialKey = QStringLiteral("pedal/lastPortSerial");
} // namespace

QStringList systemPortNames() {
    QStringList names;
    QHash<QString, QString> found;
    QHash<QString, QString> serials;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString name = platform::portDeviceName(info);
        names.append(name);
        QString text = info.description().trimmed();
        const QString maker = info.manufacturer().trimmed();
        // A port with a maker but no description shows the maker alone, without brackets.
        if (!maker.isEmpty())
            text = text.isEmpty() ? maker : QStringLiteral("%1 (%2)").arg(text, maker);
        found.insert(name, text);
        serials.insert(name, info.serialNumber().trimmed());
    }
    // Locked only now, so that readers do not wait while the system is asked. Both tables are
    // replaced whole under one lock: ports that have gone drop out, and descriptions and serial
    // numbers come from the same listing.
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    descriptions() = found;
    serialNumbers() = serials;
    return names;
}

QString describePort(const QString& device) {
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    return descriptions().value(device);
}

std::function<QString(const QString&)>& serialNumberSource() {
    static std::function<QString(const QString&)> source;
    return source;
}

QString portSerialNumber(const QString& device) {
    // A source that is set answers alone, with no fallback to the table, and runs without the lock
    // held.
    if (serialNumberSource())
        return serialNumberSource()(device);
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    return serialNumbers().value(device);
}

void setPortSerialNumberSource(std::function<QString(const QString&)> source) {
    serialNumberSource() = std::move(source);
}

bool isSameDevice(const QString& rememberedSerial, const QString& serialNow) {
    return rememberedSerial == serialNow;
}

bool portNameLess(const QString& a, const QString& b) {
    // Numbers by their value: COM3 before COM12, /dev/ttyUSB2 before /dev/ttyUSB10.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            const qsizetype si = i;
            const qsizetype sj = j;
            while (i < a.size() && a.at(i).isDigit())
                ++i;
            while (j < b.size() && b.at(j).isDigit())
                ++j;
            // Without leading zeros, a longer run of digits is the larger number.
            QStringView x = QStringView(a).mid(si, i - si);
            QStringView y = QStringView(b).mid(sj, j - sj);
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            // For "COM012" and "COM3" the runs become "12" and "3": two digits against one, so
            // COM3 sorts first. No number is converted, so a long run cannot overflow.
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            // Equal values: i and j already stand past their runs, which may differ in length.
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left goes first: "COM" before
    // "COM3".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    return a < b; // "COM03" and "COM3" are still told apart, in a fixed order
}

QStringList portChoices(QStringList names) {
    names.removeAll(QString());
    std::sort(names.begin(), names.end(), portNameLess);
    names.removeDuplicates();
    if (names.isEmpty())
        return {noPortsText};
    return names;
}

QStringList& given() {
    static QStringList devices;
    return devices;
}

void setGivenPorts(const QStringList& devices) {
    given() = devices;
    given().removeAll(QString());
    given().removeDuplicates();
}

QStringList givenPorts() {
    return given();
}

QStringList givenPortsIn(const QStringList& arguments) {
    QStringList devices;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        // The value is consumed with the option, whatever it looks like; a last "--port" without
        // one is ignored.
        if (a == QLatin1String("--port") && i + 1 < arguments.size())
            devices << platform::canonicalPortName(arguments.at(++i));
        else if (a.startsWith(QLatin1String("--port=")))
            devices << platform::canonicalPortName(a.mid(7));
    }
    return devices;
}

RememberedPort rememberedPort() {
    const QSettings s = toolSettings();
    // Put in canonical form again, since preselectedPort() looks for an exact match among the
    // listed names.
    return {platform::canonicalPortName(s.value(rememberedKey).toString()),
            s.value(rememberedSerialKey).toString()};
}

void rememberPort(const QString& device, const QString& serialNumber) {
    QSettings s = toolSettings();
    s.setValue(rememberedKey, device);
    s.setValue(rememberedSerialKey, serialNumber);
}

QString preselectedPort(const QStringList& choices, const RememberedPort& remembered,
                        const std::function<QString(const QString&)>& serialNumberOf) {
    const QString first = choices.value(0);
    if (remembered.device.isEmpty() || !choices.contains(remembered.device))
        return first;
    // Without a lookup function the serial number counts as empty, so only a port remembered
    // without one can match.
    const QString now = serialNumberOf ? serialNumberOf(remembered.device) : QString();
    return isSameDevice(remembered.serialNumber, now) ? remembered.device : first;
}

} // namespace kv
