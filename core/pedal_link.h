#pragma once

#include "core/line_assembler.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv {

// The connection to the pedal: owns the serial port, identifies the pedal after a port pick, and
// polls the port for lines, answering the pedal's contact lines itself.
class PedalLink : public QObject {
    Q_OBJECT
  public:
    using LineHandler = std::function<void(const QString& line)>;

    static constexpr int identifyWaitMs = 4000;
    // What arrives this soon after the port opens is not the pedal's answer (see
    // openAndIdentify); the pedal takes far longer to start up.
    static constexpr int settleMs = 30;
    static constexpr int firstPollDelayMs = 100;
    inline static const QString pedalID = QStringLiteral("KV");
    // The most the port keeps unread (a dump is about 5 KB).
    static constexpr qint64 readBufferBytes = 64 * 1024;

    explicit PedalLink(QObject* parent = nullptr);
    ~PedalLink() override;

    // The trace line written on a pick is this prefix followed by the device name.
    void setChoiceTracePrefix(const QString& prefix) { choiceTracePrefix_ = prefix; }
    // Lines that are not contact lines go here; without a handler they are dropped.
    void setLineHandler(LineHandler handler) { lineHandler_ = std::move(handler); }
    // Tests shorten the identification wait; the tools use identifyWaitMs.
    void setIdentifyWait(int ms) { identifyWait_ = ms; }

    // Schedules the first receiver run. After that the receiver runs whenever the pedal has sent
    // something, at every explicit repaint of busy work, and when busy work ends.
    void startPolling(int firstDelayMs = firstPollDelayMs);

    // A pick from the port menu: open, wait for the identity line, compare. Returns false when
    // the port could not be opened (the previous connection is then untouched).
    bool change_dropdown(const QString& device);

    // The ports present now (a new listing of the chooser). When the pedal's port went away and
    // comes back, the link opens and identifies it again by itself, once no busy work runs.
    void portsListed(const QStringList& devices);

    // The USB serial number of a port; the pedal is found again by it when it comes back under
    // another name, and a device with another one under its old name is left alone. Tests stand
    // in their own.
    std::function<QString(const QString& device)> serialNumberOf;

    // Ends the identification wait early when it holds (a command-line stop request); the port is
    // then not taken for the pedal.
    std::function<bool()> stopWaiting;

    // While held, contact lines are not answered at once but counted, and answered when the hold
    // ends: a reply must not fall between two messages that the pedal reads as one line (the DSP
    // preface, which has no line end, and the first data record).
    void holdContactReplies(bool hold);

    // One run of the receiver.
    void readSerial();

    // Writes bytes and pushes them out of the program before returning, so a pause that follows
    // really separates them on the wire. False when the port is gone or the write failed.
    bool writeNow(const QByteArray& bytes);

    // The pedal answered on the port picked last, and the port has not failed since.
    bool identified() const { return identified_; }
    // The device the port was opened as; "" before the first open.
    const QString& device() const { return openedDevice_; }
    QSerialPort* serialPort() const { return serialPort_.get(); }
    QString lastError() const { return lastError_; }
    const QString& serBuffer() const { return assembler_.buffer(); }

  signals:
    void connectionChanged(bool connected);
    // A pick whose port would not open; reason is fit to show to the user.
    void openFailed(const QString& device, const QString& reason);
    // The port reported a failure (typically the pedal was unplugged).
    void portFailed(const QString& reason);
    // What the window should say in its status row about identifying: why a pick did not
    // connect, that the pedal's port is back and being connected, that it reconnected; "" when
    // the pedal answered a pick.
    void identificationHint(const QString& hint);
    // The pedal's port came back and is being opened again.
    void reconnecting(const QString& device);

  private:
    void setConnected(bool value);
    bool openAndIdentify(const QString& device, bool automatic);
    // The port opened at the wire's settings and wired to the receiver; nothing, after saying
    // why, when it would not open.
    std::unique_ptr<QSerialPort> openPort(const QString& device, bool automatic);
    // Waits for the pedal's first line, under busy work; whether a stop was asked for.
    bool waitForIdentity(const QString& device);
    // The first line, judged: the pedal, a stranger, or nothing.
    bool judgeIdentity(const QString& device, bool automatic);
    QString openedDevice_;        // the device serialPort_ was opened as
    QString lastIdentified_;      // the port the pedal last answered on
    QString lastSerial_;          // and that port's USB serial number, when it has one
    bool awaitingReturn_ = false; // that port failed; reconnect when it is back
    bool seenGone_ = false;       // and has since been missing from a listing
    QStringList pendingListing_;  // a listing that came during busy work
    void onPortError(QSerialPort::SerialPortError error, QSerialPort* port);

    std::unique_ptr<QSerialPort> serialPort_;
    bool identified_ = false;
    LineAssembler assembler_;
    LineHandler lineHandler_;
    QString choiceTracePrefix_;
    QString lastError_;
    int identifyWait_ = identifyWaitMs;
    void scheduleRun();
    QTimer pollTimer_;
    bool polling_ = false;
    bool reading_ = false;
    bool identifying_ = false;
    bool repliesHeld_ = false;
    int pendingReplies_ = 0;
    void answerContact();
};

// Whether two device names are one port: the same file after following links (a by-id link and
// the device it points at), or, where there are no such files, the same name.
bool isSamePort(const QString& a, const QString& b);

// Why a port did not open, in words a user can act on; a refused permission names the group
// that owns the device file.
QString describeOpenFailure(const QString& device, QSerialPort::SerialPortError error,
                            const QString& detail);

} // namespace kv
