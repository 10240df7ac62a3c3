#pragma once

#include <QComboBox>
#include <QStringList>

#include <functional>

namespace kv {

// Lists the device names of the serial ports present now. Injected so tests can offer a pty.
using PortLister = std::function<QStringList()>;

// The ports as the user knows them: "COM3" on Windows, the full device path elsewhere.
QStringList systemPortNames();

// Starts listing the ports on a thread of its own, since that can take tens of milliseconds; the
// returned lister hands over the result, waiting for it if need be. Start it before the toolkit.
PortLister listPortsInBackground();

// What the chooser offers: the names sorted, or the single entry "No Serial Ports".
QStringList portChoices(QStringList names);

inline const QString noPortsText = QStringLiteral("No Serial Ports");

// The drop-down of serial ports. It is filled once; `picked` fires on every pick from the menu,
// also of the entry already shown, and never for the value set at start.
class PortChooser : public QComboBox {
    Q_OBJECT
public:
    PortChooser(const PortLister& lister, QWidget* parent = nullptr);

    const QStringList& choices() const { return choices_; }
    QString userChoice() const { return currentText(); }
    bool hasPorts() const { return hasPorts_; }

signals:
    void picked(const QString& device);

private:
    QStringList choices_;
    bool hasPorts_ = false;
};

} // namespace kv
