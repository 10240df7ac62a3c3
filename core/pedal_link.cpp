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

QString describeOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                            const QString& detail) {
    QString text = QStringLiteral("Could not open the serial port %1.").arg(device);
    switch (error) {
    case QSerialPort::PermissionError:
        text += QStringLiteral(
            "\nIt is in use by another program, or you lack the permission to use it.");
        if (const QString advice = platform::portPermissionAdvice(device); !advice.isEmpty())
            text += QLatin1Char('\n') + advice;
        break;
    case QSerialPort::DeviceNotFoundError:
        text += QStringLiteral("\nThe device is not there any more. Is the pedal plugged in?");
        break;
    default:
        if (!detail.isEmpty())
            text += QLatin1Char('\n') + detail;
        break;
    }
    return text;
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

bool PedalLink::openAndIdentify(const QString& device, bool automatic) {
    auto port = openPort(device, automatic);
    if (!port)
        return false;
    // The new port replaces the old one, which closes it. A partial line from the old port means
    // nothing on the new one.
    serialPort_ = std::move(port);
    openedDevice_ = device;
    assembler_.clear();
    // What waited in the port before it was opened (the rest of a dump an earlier tool broke off,
    // contact lines nobody answered) is not the answer to this opening, and would be taken for
    // the identity line, or answered in front of the first request.
    serialPort_->clear(QSerialPort::Input);

    // Until the verdict, nothing read from the port is dropped as coming from a stranger: the
    // identity line and what follows it close behind are the pedal's.
    identifying_ = true;
    const auto identified = qScopeGuard([this] { identifying_ = false; });
    const bool stopped = waitForIdentity(device);
    if (!serialPort_->isOpen()) {
        // Unplugged during the wait: the port has failed and been closed.
        lastError_ = QStringLiteral("The connection to %1 was lost while waiting for the pedal.\n"
                                    "Check the cable and choose the serial port again.")
                         .arg(device);
        setConnected(false);
        emit openFailed(device, lastError_);
        return false;
    }
    if (stopped) {
        setConnected(false);
        emit identificationHint(
            QStringLiteral("Stopped while waiting for the pedal on %1.").arg(device));
        return true;
    }
    return judgeIdentity(device, automatic);
}

std::unique_ptr<QSerialPort> PedalLink::openPort(const QString& device, bool automatic) {
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setBaudRate(wireBaud);
    port->setDataBits(QSerialPort::Data8);
    port->setStopBits(QSerialPort::OneStop);
    if (!port->open(QIODevice::ReadWrite)) {
        lastError_ = describeOpenFailure(device, port->error(), port->errorString());
        traceError(QStringLiteral("Cannot open %1: %2").arg(device, port->errorString()));
        if (automatic)
            emit identificationHint(
                QStringLiteral("The pedal's port %1 is back but could not be opened.").arg(device));
        else
            emit openFailed(device, lastError_);
        return nullptr;
    }
    connectGuarded(port.get(), &QSerialPort::errorOccurred, this, "onPortError",
                   [this, failing = port.get()](QSerialPort::SerialPortError error) {
                       onPortError(error, failing);
                   });
    connectGuarded(port.get(), &QSerialPort::readyRead, this, "readSerial", [this] {
        if (!Busy::instance().receiverMayRead())
            return;
        if (identified_) {
            readSerial();
        } else if (serialPort_ && !identifying_) {
            // A port whose device did not say "KV" is not the pedal: nothing of it is handed on,
            // and nothing is kept either, or what it sends would pile up for as long as it is open.
            const qint64 dropped = serialPort_->skip(serialPort_->bytesAvailable());
            if (dropped > 0)
                traceError(QStringLiteral("Dropped %1 bytes from a port that is not the pedal")
                               .arg(dropped));
        }
    });
    // What the tool has not read yet stays bounded: more than a whole dump and any number of
    // contact lines, far less than a flood would fill.
    port->setReadBufferSize(readBufferBytes);
    return port;
}

bool PedalLink::waitForIdentity(const QString& device) {
    bool stopped = false;
    BusyScope busy(QStringLiteral("Waiting for the pedal on %1 ...").arg(device));
    Busy::instance().progress(QStringLiteral("Waiting for the pedal on %1 ...").arg(device));
    // Bytes that were on their way when the port opened (held in the USB adapter, or sent
    // before the pedal saw the opening reset it) land just after it. The pedal restarts at an
    // opening and takes far longer than this to say who it is, so what comes meanwhile is
    // not its answer either.
    const auto stop = [this, &stopped] {
        stopped = stopWaiting && stopWaiting();
        return stopped || !serialPort_->isOpen();
    };
    const int settle = std::min(settleMs, identifyWait_ / 2);
    Busy::instance().waitUntil(settle, stop);
    if (serialPort_->isOpen())
        serialPort_->clear(QSerialPort::Input);
    // The verdict rests on the first line alone, so the wait ends as soon as it is complete;
    // a pedal that says nothing still gets the whole time.
    Busy::instance().waitUntil(identifyWait_ - settle,
                               [this, &stop] { return stop() || serialPort_->canReadLine(); });
    return stopped;
}

bool PedalLink::judgeIdentity(const QString& device, bool automatic) {
    serialPort_->waitForReadyRead(0); // take in whatever the system holds for us already
    const QByteArray raw = serialPort_->readLine();
    const QString identity = QString::fromUtf8(raw);
    const QString said = withoutTrailingSpace(identity);
    const bool isPedal = said == pedalID;
    setConnected(isPedal);
    if (isPedal) {
        lastIdentified_ = device;
        lastSerial_ = serialNumberOf ? serialNumberOf(device) : QString();
        rememberPort(device, lastSerial_);
        emit identificationHint(
            automatic ? QStringLiteral("Reconnected to the pedal on %1.").arg(device) : QString());
    } else if (raw.isEmpty()) {
        emit identificationHint(
            QStringLiteral("No answer from the pedal on %1. Is it powered and is this its port?")
                .arg(device));
    } else {
        QString shown;
        for (const QChar c : said.left(40))
            shown += isPrintableAscii(c) ? c : QChar(u'\uFFFD');
        emit identificationHint(
            QStringLiteral("The device on %1 answered \"%2\", which is not the pedal.")
                .arg(device, shown));
    }
    return true;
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
