#include "common/port_chooser.h"

#include "common/first_paint.h"
#include "common/tool_frame.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/port_watcher.h"

#include <QAbstractItemView>
#include <QHash>
#include <QSerialPortInfo>
#include <QSettings>
#include <QStyledItemDelegate>

#include <algorithm>
#include <future>
#include <mutex>

namespace kv {

namespace {

// What the system knows of an entry's device, for its line in the drop-down and its tooltip.
constexpr int describedRole = Qt::UserRole + 1;

// Draws the drop-down's lines with the description beside the device name; the box itself shows
// the device name alone, so no description sets the window's width.
class DescribedEntryDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString described = index.data(describedRole).toString();
        if (!described.isEmpty())
            option->text = described;
    }
};

} // namespace

QString PortChooser::entryText(const QString& device, const QString& description) {
    return description.isEmpty() ? device : QStringLiteral("%1 \u2014 %2").arg(device, description);
}

PortChooser::PortChooser(const PortLister& lister, QWidget* parent)
    : QComboBox(parent), lister_(lister), describer_(describePort) {
    const QFont font = Fonts::make().helv16;
    setFont(font);
    view()->setFont(font);
    view()->setItemDelegate(new DescribedEntryDelegate(view()));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setAccessibleName(QStringLiteral("Select Serial Port"));
    if (lister_.isListedLater()) {
        setEnabled(false); // nothing to choose yet
        afterFirstPaint(window(), [this] { startListing(); });
    } else {
        showFirstListing(lister_());
    }
    // The listings set the entry shown with the signals blocked, and `activated` is the user's
    // alone: no listing opens a port.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { updateToolTip(); });
    connectGuarded(this, &QComboBox::activated, this, "change_dropdown", [this](int index) {
        if (hasPorts_)
            emit picked(itemData(index).toString());
    });
}

PortChooser::~PortChooser() {
    // The listing's thread reports to this chooser; it is over before the chooser goes.
    if (listing_.valid())
        listing_.wait();
}

void PortChooser::showFirstListing(const QStringList& listed) {
    listed_ = true;
    fill(listed, QString());
    {
        // The port the pedal answered on last time comes first, if it is the same device.
        const QSignalBlocker quiet(this);
        const int remembered =
            choices_.indexOf(preselectedPort(choices_, rememberedPort(), portSerialNumber));
        if (hasPorts_ && remembered >= 0)
            setCurrentIndex(remembered);
    }
    updateToolTip();
    // Plugs and unplugs from here on; one before now is in this listing.
    watchPorts();
}

void PortChooser::startListing() {
    if (listed_ || listing_.valid())
        return;
    listing_ = std::async(std::launch::async, [this, list = lister_] {
        QStringList listed = list();
        // Handed over in the window's thread, as an event to this chooser.
        QMetaObject::invokeMethod(
            this, [this] { guarded("port list", [this] { finishListing(); }); },
            Qt::QueuedConnection);
        return listed;
    });
}

void PortChooser::finishListing() const {
    if (listed_)
        return;
    // Waits where the listing is under way, or lists now where it has not begun: the first
    // listing is part of the chooser's state, whenever it is made.
    auto* self = const_cast<PortChooser*>(this);
    self->showFirstListing(listing_.valid() ? self->listing_.get() : lister_());
}

void PortChooser::watchPorts() {
    watcher_ = new PortWatcher(this);
    connectGuarded(watcher_, &PortWatcher::portsChanged, this, "port list", [this] { refresh(); });
}

const QStringList& PortChooser::choices() const {
    finishListing();
    return choices_;
}

bool PortChooser::hasPorts() const {
    finishListing();
    return hasPorts_;
}

QString PortChooser::userChoice() const {
    finishListing();
    return hasPorts_ ? currentData().toString() : noPortsText;
}

QString PortChooser::entryDescription(int index) const {
    finishListing();
    return itemData(index, describedRole).toString();
}

void PortChooser::updateToolTip() {
    const QString described = entryDescription(currentIndex());
    setToolTip(described == currentText() ? QString() : described);
}

void PortChooser::setDescriber(PortDescriber describer) {
    describer_ = std::move(describer);
    refresh();
}

void PortChooser::refresh() {
    if (!listed_) {
        finishListing(); // that listing is new enough
        return;
    }
    fill(lister_(), userChoice());
}

void PortChooser::showPopup() {
    // Without device notifications this is the moment to look: the user is about to choose.
    if (!watcher_ || !watcher_->isLive())
        refresh();
    QComboBox::showPopup();
}

void PortChooser::pickGivenPort() {
    const QStringList given = givenPorts();
    const int index = given.isEmpty() ? -1 : static_cast<int>(choices().indexOf(given.first()));
    if (index < 0)
        return;
    setCurrentIndex(index);
    emit activated(index); // the user's own path, handler and guard included
}

void PortChooser::fill(const QStringList& listed, const QString& keep) {
    const QStringList given = givenPorts();
    QStringList names = listed;
    for (const QString& device : given)
        names.removeAll(device);
    // What the command line gave comes first, in its order; then what the system lists.
    choices_ = portChoices(names);
    if (!given.isEmpty())
        choices_ = given + (choices_ == QStringList{noPortsText} ? QStringList() : choices_);
    hasPorts_ = choices_ != QStringList{noPortsText};
    {
        const QSignalBlocker quiet(this);
        clear();
        const QFontMetrics metrics(view()->font());
        int widest = 0;
        for (const QString& device : std::as_const(choices_)) {
            const QString description = given.contains(device)    ? givenPortText
                                        : hasPorts_ && describer_ ? describer_(device)
                                                                  : QString();
            const QString entry = entryText(device, description);
            addItem(device, device);
            setItemData(count() - 1, entry, describedRole);
            if (!description.isEmpty())
                setItemData(count() - 1, entry, Qt::ToolTipRole);
            widest = std::max(widest, metrics.horizontalAdvance(entry));
        }
        // The drop-down may be wider than the box, so every description reads in full.
        view()->setMinimumWidth(widest + 4 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin) +
                                style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16);
        const int kept = hasPorts_ ? choices_.indexOf(keep) : -1;
        setCurrentIndex(kept >= 0 ? kept : 0);
    }
    updateToolTip();
    if (!Busy::instance().isBusy()) // busy work holds the controls off; it gives them back itself
        setEnabled(hasPorts_);
    emit portsListed(hasPorts_ ? choices_ : QStringList());
}

} // namespace kv
