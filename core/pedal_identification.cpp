// Identifying the pedal on a port: open it at the wire's settings, wait for its first line, judge
// it. The link's one step that decides whether a port is the pedal.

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

} // namespace kv
