#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

namespace kv {

class PortWatcher;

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

// The port the pedal last identified on, kept between runs, and shown first when present.
QString rememberedPort();
void rememberPort(const QString& device);

// The drop-down of serial ports. It follows the ports present: listed again when it is opened
// and when the system reports a plug or unplug. Each entry shows the device name and what the
// system knows of it; the device name alone is what `picked` and userChoice() give. `picked`
// fires on every pick from the menu, also of the entry already shown, and never for the value set
// at start or by a new listing.
class PortChooser : public QComboBox {
    Q_OBJECT
public:
    PortChooser(const PortLister& lister, QWidget* parent = nullptr);

    const QStringList& choices() const { return choices_; }
    // The device name shown, or "No Serial Ports".
    QString userChoice() const;
    bool hasPorts() const { return hasPorts_; }
    void setDescriber(PortDescriber describer);
    // Lists the ports again; the entry shown stays shown while it exists.
    void refresh();
    // The text of an entry: the device name, and its description when there is one.
    static QString entryText(const QString& device, const QString& description);
    // Opening the list lists the ports again where the system sends no plug notices.
    void showPopup() override;

signals:
    void picked(const QString& device);
    // A new listing; `devices` are the ports present now.
    void portsListed(const QStringList& devices);

private:
    void fill(const QString& keep);
    PortLister lister_;
    PortDescriber describer_;
    PortWatcher* watcher_ = nullptr;
    QStringList choices_;
    bool hasPorts_ = false;
};

} // namespace kv
