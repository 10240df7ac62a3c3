#pragma once

#include "core/port_list.h"

#include <QComboBox>
#include <QStringList>

#include <functional>
#include <future>

namespace kv {

class PortWatcher;

// The drop-down of serial ports. It follows the ports present: listed again when it is opened
// and when the system reports a plug or unplug. Each entry shows the device name and what the
// system knows of it in the drop-down and in its tooltip, and the device name alone in the box,
// which is also what `picked` and userChoice() give. `picked`
// fires on every pick from the menu, also of the entry already shown, and never for the value set
// at start or by a new listing.
//
// With a lister that lists later (PortLister::listedLater), the box stays empty and greyed until
// its window has painted for the first time and the listing, made on a thread, has come; whatever
// asks for the choices before then (userChoice(), choices(), ...) waits for that listing.
class PortChooser : public QComboBox {
    Q_OBJECT
  public:
    PortChooser(const PortLister& lister, QWidget* parent = nullptr);
    ~PortChooser() override;
    PortChooser(const PortChooser&) = delete;
    PortChooser& operator=(const PortChooser&) = delete;

    const QStringList& choices() const;
    // The device name shown, or "No Serial Ports".
    QString userChoice() const;
    bool hasPorts() const;
    void setDescriber(PortDescriber describer);
    // Lists the ports again; the entry shown stays shown while it exists.
    void refresh();
    // The text of an entry: the device name, and its description when there is one.
    static QString entryText(const QString& device, const QString& description);
    // The drop-down's line for an entry: its entryText().
    QString entryDescription(int index) const;
    // Opening the list lists the ports again where the system sends no plug notices.
    void showPopup() override;
    // The first port given on the command line, picked as the user picks it: what a program
    // started with --port does once its window is on screen. Nothing where none was given.
    void pickGivenPort();

  signals:
    void picked(const QString& device);
    // A new listing; `devices` are the ports present now.
    void portsListed(const QStringList& devices);

  private:
    // The first listing: the entries, and the port the pedal answered on last time shown first.
    void showFirstListing(const QStringList& listed);
    void startListing();
    // Whatever needs the choices before the listing made later has come waits for it here.
    void finishListing() const;
    void watchPorts();
    void fill(const QStringList& listed, const QString& keep);
    void updateToolTip();
    PortLister lister_;
    PortDescriber describer_;
    PortWatcher* watcher_ = nullptr;
    QStringList choices_;
    bool hasPorts_ = false;
    bool listed_ = false;
    std::future<QStringList> listing_; // the first listing, while it is made on its thread
};

} // namespace kv
