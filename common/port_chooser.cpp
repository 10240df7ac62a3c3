#include "port_chooser.h"

#include "busy.h"
#include "guard.h"
#include "port_watcher.h"
#include "tool_frame.h"

#include <QAbstractItemView>
#include <QHash>
#include <QSerialPortInfo>
#include <QSettings>

#include <algorithm>
#include <future>
#include <mutex>

namespace kv {

namespace {
std::mutex descriptionsMutex;
QHash<QString, QString>& descriptions()
{
    static QHash<QString, QString> table;
    return table;
}
QHash<QString, QString>& serialNumbers()
{
    static QHash<QString, QString> table;
    return table;
}

QSettings settings() { return QSettings(QStringLiteral("Kestova"), QStringLiteral("Kestova tools")); }
const QString rememberedKey = QStringLiteral("pedal/lastPort");
} // namespace

QStringList systemPortNames()
{
    QStringList names;
    QHash<QString, QString> found;
    QHash<QString, QString> serials;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        const QString name = info.portName();
#else
        const QString name = info.systemLocation();
#endif
        names.append(name);
        QString text = info.description().trimmed();
        const QString maker = info.manufacturer().trimmed();
        if (!maker.isEmpty())
            text = text.isEmpty() ? maker : QStringLiteral("%1 (%2)").arg(text, maker);
        found.insert(name, text);
        serials.insert(name, info.serialNumber().trimmed());
    }
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    descriptions() = found;
    serialNumbers() = serials;
    return names;
}

QString describePort(const QString& device)
{
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    return descriptions().value(device);
}

QString portSerialNumber(const QString& device)
{
    const std::lock_guard<std::mutex> lock(descriptionsMutex);
    return serialNumbers().value(device);
}

PortLister listPortsInBackground()
{
    std::shared_future<QStringList> first = std::async(std::launch::async, systemPortNames).share();
    auto used = std::make_shared<bool>(false);
    return [first, used] {
        if (*used)
            return systemPortNames();
        *used = true;
        return first.get();
    };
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

QString rememberedPort() { return settings().value(rememberedKey).toString(); }

void rememberPort(const QString& device)
{
    QSettings s = settings();
    s.setValue(rememberedKey, device);
}

QString PortChooser::entryText(const QString& device, const QString& description)
{
    return description.isEmpty() ? device : QStringLiteral("%1 \u2014 %2").arg(device, description);
}

PortChooser::PortChooser(const PortLister& lister, QWidget* parent)
    : QComboBox(parent), lister_(lister), describer_(describePort)
{
    const QFont font = Fonts::make().helv16;
    setFont(font);
    view()->setFont(font);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAccessibleName(QStringLiteral("Select Serial Port"));
    fill(rememberedPort());
    // Only now watch the value: setting the first entry above must open nothing.
    connectGuarded(this, &QComboBox::activated, this, "change_dropdown", [this](int index) {
        if (hasPorts_)
            emit picked(itemData(index).toString());
    });
    watcher_ = new PortWatcher(this);
    connectGuarded(watcher_, &PortWatcher::portsChanged, this, "port list", [this] { refresh(); });
}

QString PortChooser::userChoice() const { return hasPorts_ ? currentData().toString() : noPortsText; }

void PortChooser::setDescriber(PortDescriber describer)
{
    describer_ = std::move(describer);
    fill(userChoice());
}

void PortChooser::refresh() { fill(userChoice()); }

void PortChooser::showPopup()
{
    // Without device notifications this is the moment to look: the user is about to choose.
    if (!watcher_ || !watcher_->isLive())
        refresh();
    QComboBox::showPopup();
}

void PortChooser::fill(const QString& keep)
{
    const QStringList names = lister_ ? lister_() : QStringList();
    choices_ = portChoices(names);
    hasPorts_ = choices_ != QStringList{noPortsText};
    {
        const QSignalBlocker quiet(this);
        clear();
        for (const QString& device : std::as_const(choices_))
            addItem(hasPorts_ && describer_ ? entryText(device, describer_(device)) : device, device);
        const int kept = hasPorts_ ? choices_.indexOf(keep) : -1;
        setCurrentIndex(kept >= 0 ? kept : 0);
    }
    if (!Busy::instance().isBusy()) // busy work holds the controls off; it gives them back itself
        setEnabled(hasPorts_);
    emit portsListed(hasPorts_ ? choices_ : QStringList());
}

} // namespace kv
