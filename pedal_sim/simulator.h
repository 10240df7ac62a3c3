#pragma once

#include "core/platform/platform.h"
#include "core/wire.h"
#include "pedal_sim/pedal_model.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSerialPort;

namespace kv {

struct SimulatorOptions {
    QString bankFile; // the bank to start from and, with save, to write back
    bool save = false;
    int contactEverySeconds = 0; // 0: no contact lines
    bool log = false; // every line received and sent, with a time stamp, on standard output
    QString port;     // play on this serial port (one end of a virtual pair) instead of a pty
    int bootMs = PedalModel::bootMs; // from an opening to "KV"
};

// The pedal on a line: a pseudo-terminal of its own, or a port it is given. Plays the pedal model
// on it at the wire's real speed.
class Simulator : public QObject {
    Q_OBJECT
  public:
    static constexpr int bytesPerSecond = wireBytesPerSecond;

    explicit Simulator(SimulatorOptions options);
    ~Simulator() override;

    // Loads the bank and opens the line. The device name for the tools, or nothing and why not.
    std::optional<QString> start(QString* error);
    // Writes the bank back when asked to. False and why when that failed.
    bool finish(QString* error);

    const PedalModel& model() const { return model_; }

  private:
    void readLine();
    void writePaced();
    void watchForOpen();
    void toolOpened(const QString& how);
    void sendContact();
    bool answerDump();
    void queue(const QByteArray& bytes);
    void dropOutgoing();
    void log(QChar direction, const QByteArray& bytes);
    QString stamp() const;

    SimulatorOptions options_;
    PedalModel model_;
    QElapsedTimer clock_;
    QByteArray outgoing_;
    double allowance_ = 0; // bytes the wire could have carried since the last write
    qint64 lastWriteAt_ = 0;
    QTimer writer_;
    QTimer openWatch_;
    QTimer contact_;
    QTimer boot_;
    bool toolThere_ = false;
    // Where the dump on its way ends in outgoing_; 0 when none is. One at a time: a tool that
    // floods "RX-" gets one dump, not a queue that outgrows memory.
    qsizetype dumpEnd_ = 0;
    bool dumpAnswered_ = false; // by the receive call under way, not yet queued
    bool dumpRefusalReported_ = false;
    // The bank as the file gave it, and how many records the file held (none: no file yet).
    QStringList startBank_;
    std::optional<int> fileRecords_;

    // A line of its own that the tools open (a pseudo-terminal)...
    std::unique_ptr<platform::SimulatorLine> line_;
    // Or a port of a virtual pair.
    std::unique_ptr<QSerialPort> serial_;
    bool dsr_ = false;
};

} // namespace kv
