#include "port_chooser.h"

#include "guard.h"
#include "tool_frame.h"

#include <QAbstractItemView>
#include <QSerialPortInfo>

#include <algorithm>
#include <future>

namespace kv {

QStringList systemPortNames()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names.append(info.portName());
#else
        names.append(info.systemLocation());
#endif
    }
    return names;
}

PortLister listPortsInBackground()
{
    std::shared_future<QStringList> ports = std::async(std::launch::async, systemPortNames).share();
    return [ports] { return ports.get(); };
}

QStringList portChoices(QStringList names)
{
    names.removeAll(QString());
    std::sort(names.begin(), names.end());
    names.removeDuplicates();
    if (names.isEmpty())
        return {noPortsText};
    return names;
}

PortChooser::PortChooser(const PortLister& lister, QWidget* parent) : QComboBox(parent)
{
    const QStringList names = lister ? lister() : QStringList();
    choices_ = portChoices(names);
    hasPorts_ = choices_ != QStringList{noPortsText};
    const QFont font = Fonts::make().helv16;
    setFont(font);
    view()->setFont(font);
    addItems(choices_);
    setCurrentIndex(0);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAccessibleName(QStringLiteral("Select Serial Port"));
    setEnabled(hasPorts_);
    // Only now watch the value: setting the first entry above must open nothing.
    connectGuarded(this, &QComboBox::activated, this, "change_dropdown", [this](int index) {
        if (hasPorts_)
            emit picked(itemText(index));
    });
}

} // namespace kv
