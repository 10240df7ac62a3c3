#include "core/pedal_link.h"

#include "core/busy.h"
#include "core/guard.h"
#include "core/platform/platform.h"
#include "core/port_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wire.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

namespace kv {

PedalLink::PedalLink(QObject* parent) : QObject(parent), serialNumberOf(portSerialNumber) {
    pollTimer_.setSingleShot(true);
    connectGuarded(&pollTimer_, &QTimer::timeout, this, "readSerial", [this] { readSerial(); });
}

PedalLink::~PedalLink() = default;

void PedalLink::startPolling(int firstDelayMs) {
    // A fixed 10 ms poll would wake the program a hundred times a second for nothing. The receiver
    // runs instead as soon as bytes arrive (which answers the pedal sooner than a poll could), and
    // never while nothing is connected, when a run would read nothing anyway.
    polling_ = true;
    pollTimer_.start(firstDelayMs);
    // While busy it runs only when the busy work lets the window catch up: a contact line is then
    // answered between two messages. What came meanwhile is read as soon as the busy work ends.
    connectGuarded(&Busy::instance(), &Busy::repaintMoment, this, "readSerial",
                   [this] { readSerial(); });
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "readSerial", [this](bool busy) {
        if (busy)
            return;
        scheduleRun();
        if (!pendingListing_.isEmpty()) {
            const QStringList listing = std::exchange(pendingListing_, {});
            QTimer::singleShot(
                0, this, [this, listing] { guarded("reconnect", [&] { portsListed(listing); }); });
        }
    });
}

void PedalLink::scheduleRun() {
    if (polling_ && identified_ && !pollTimer_.isActive())
        pollTimer_.start(0);
}

bool PedalLink::change_dropdown(const QString& device) {
    trace(choiceTracePrefix_ + device);
    awaitingReturn_ = false; // the user chose: no reconnecting behind their back
    const bool samePort = serialPort_ && serialPort_->isOpen() && isSamePort(openedDevice_, device);
    if (identified_ && samePort) {
        // The pedal already answered on this port. A second open of it would be refused (the port
        // is held, by us), and that refusal would read as if another program held it.
        emit identificationHint(
            QStringLiteral("Already connected to the pedal on %1.").arg(device));
        return true;
    }
    if (samePort) {
        // Picked again after it did not answer: try again on a fresh opening. The port is ours, so
        // it must be let go first, or the new opening is refused.
        serialPort_.reset();
    }
    return openAndIdentify(device, false);
}

void PedalLink::portsListed(const QStringList& devices) {
    if (!awaitingReturn_ || lastIdentified_.isEmpty())
        return;
    QString back;
    // Under its old name, but is it the pedal? Opening another device (it toggles DTR) can reset
    // it, and holding it keeps it from its own program. Another device there means the pedal's
    // name is gone, and the pedal may be back under another.
    const bool oldNameIsPedal =
        devices.contains(lastIdentified_) &&
        isSameDevice(lastSerial_, serialNumberOf ? serialNumberOf(lastIdentified_) : QString());
    if (oldNameIsPedal) {
        back = lastIdentified_;
    } else {
        seenGone_ = true;
        // The system may give the pedal another name when it comes back: its serial number tells.
        for (const QString& device : devices) {
            if (!lastSerial_.isEmpty() && serialNumberOf && serialNumberOf(device) == lastSerial_)
                back = device;
        }
    }
    if (back.isEmpty() || !seenGone_)
        return; // not back, or the listing still shows the old port: wait until it is really back
    if (Busy::instance().isBusy() || identifying_) {
        pendingListing_ = devices; // looked at again when the busy work is over
        return;
    }
    awaitingReturn_ = false;
    trace(QStringLiteral("Reconnecting to ") + back);
    emit reconnecting(back);
    emit identificationHint(
        QStringLiteral("The pedal's port %1 is back: connecting ...").arg(back));
    openAndIdentify(back, true);
}

void PedalLink::setConnected(bool value) {
    identified_ = value;
    emit connectionChanged(value);
    scheduleRun(); // what came behind the identity line is read by the next run
}

void PedalLink::onPortError(QSerialPort::SerialPortError error, QSerialPort* port) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    const QString reason = port ? port->errorString() : QString();
    traceError(QStringLiteral("Serial port error: %1").arg(reason));
    const bool lost = error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
                      error == QSerialPort::WriteError;
    if (lost && port == serialPort_.get() && serialPort_->isOpen()) {
        // The pedal has gone (cable pulled). Close the port so nothing keeps failing against it;
        // if the pedal was on it, it is opened again when it comes back.
        awaitingReturn_ = identified_ && !lastIdentified_.isEmpty();
        seenGone_ = false;
        serialPort_->close();
        setConnected(false);
        emit portFailed(reason);
    }
}

void PedalLink::readSerial() {
    if (reading_)
        return; // one run at a time; the running one reads on until the port is empty
    reading_ = true;
    const auto done = qScopeGuard([this] { reading_ = false; });
    while (identified_ && serialPort_ && serialPort_->isOpen() &&
           Busy::instance().receiverMayRead()) {
        char byte = 0;
        if (!serialPort_->getChar(&byte))
            break;
        const LineAssembler::Result r = assembler_.feed(byte);
        switch (r.kind) {
        case LineAssembler::Kind::None:
            break;
        case LineAssembler::Kind::Contact:
            if (repliesHeld_)
                ++pendingReplies_;
            else
                answerContact();
            break;
        case LineAssembler::Kind::Line:
            if (lineHandler_)
                guarded("line handler", [&] { lineHandler_(r.line); });
            break;
        case LineAssembler::Kind::NonAscii:
            traceError(QStringLiteral("Dropped byte 0x%1 from the pedal: not ASCII")
                           .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')));
            break;
        case LineAssembler::Kind::Overflow:
            traceError(
                QStringLiteral("Dropped %1 characters from the pedal: no line end").arg(r.dropped));
            break;
        }
    }
}

bool isSamePort(const QString& a, const QString& b) {
    const QString first = QFileInfo(a).canonicalFilePath();
    if (!first.isEmpty())
        return first == QFileInfo(b).canonicalFilePath();
    return QString::compare(a, b, Qt::CaseInsensitive) == 0; // COM3 and com3 on Windows
}

void PedalLink::answerContact() {
    trace(QStringLiteral("Sending: R"));
    if (!writeNow("R"))
        traceError(QStringLiteral("Could not answer the pedal's contact line"));
    trace(QStringLiteral("Contact!"));
}

void PedalLink::holdContactReplies(bool hold) {
    repliesHeld_ = hold;
    if (hold)
        return;
    for (; pendingReplies_ > 0; --pendingReplies_)
        answerContact();
}

bool PedalLink::writeNow(const QByteArray& bytes) {
    if (!serialPort_ || !serialPort_->isOpen()) {
        lastError_ = QStringLiteral("The serial port is not open.");
        return false;
    }
    if (serialPort_->write(bytes) != bytes.size()) {
        lastError_ = serialPort_->errorString();
        return false;
    }
    while (serialPort_ && serialPort_->isOpen() && serialPort_->bytesToWrite() > 0) {
        if (!serialPort_->waitForBytesWritten(2000)) {
            lastError_ = serialPort_ ? serialPort_->errorString() : QString();
            return false;
        }
    }
    return serialPort_ && serialPort_->isOpen();
}

} // namespace kv
