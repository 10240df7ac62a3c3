#include "pedal_sim/simulator.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <QFileInfo>
#include <QSerialPort>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#if defined(Q_OS_MACOS)
#include <util.h>
#else
#include <pty.h>
#endif
#endif

namespace {
// The speed the simulator leaves its line at. A tool that opens the port sets its own (the
// tools set 57600): the change is how an opening is seen on a pseudo-terminal, which has no
// signal for it.
#ifdef Q_OS_UNIX
constexpr speed_t idleSpeed = B50;
#endif

void writeErr(const QString& line) {
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

Simulator::Simulator(SimulatorOptions options) : options_(std::move(options)) {
    clock_.start();
    model_.report = [this](const QString& text) { writeErr(stamp() + QLatin1Char(' ') + text); };
    model_.lineReceived = [this](const QString& line) { log(QLatin1Char('<'), line.toUtf8()); };
    model_.mayAnswerDump = [this] { return answerDump(); };
    writer_.setTimerType(Qt::PreciseTimer);
    writer_.setInterval(2);
    connect(&writer_, &QTimer::timeout, this, [this] { writePaced(); });
    openWatch_.setInterval(10);
    connect(&openWatch_, &QTimer::timeout, this, [this] { watchForOpen(); });
    connect(&contact_, &QTimer::timeout, this, [this] { sendContact(); });
    boot_.setSingleShot(true);
    boot_.setInterval(PedalModel::bootMs);
    connect(&boot_, &QTimer::timeout, this, [this] { queue("KV\n"); });
}

Simulator::~Simulator() {
#ifdef Q_OS_UNIX
    readable_.reset();
    if (master_ >= 0)
        close(master_);
    if (slave_ >= 0)
        close(slave_);
#endif
}

QString Simulator::stamp() const {
    return QStringLiteral("%1").arg(clock_.elapsed() / 1000.0, 9, 'f', 3);
}

void Simulator::log(QChar direction, const QByteArray& bytes) {
    if (!options_.log)
        return;
    for (const QByteArray& line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        const QByteArray text =
            (stamp() + QLatin1Char(' ') + direction + QLatin1Char(' ')).toUtf8() + line + '\n';
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    }
    std::fflush(stdout);
}

std::optional<QString> Simulator::start(QString* error) {
    if (!options_.bankFile.isEmpty() && QFileInfo::exists(options_.bankFile)) {
        QString readError;
        const auto lines = kv::readTextLines(options_.bankFile, &readError, kv::patchFileLines);
        const kv::PatchFileContent file =
            lines ? kv::parsePatchFile(*lines) : kv::PatchFileContent{};
        if (!lines || file.status != kv::PatchFileContent::Status::Ok) {
            *error =
                lines
                    ? QStringLiteral("%1: %2").arg(options_.bankFile, kv::badPatchFileText)
                    : QStringLiteral("%1 could not be read: %2").arg(options_.bankFile, readError);
            return std::nullopt;
        }
        QStringList bank = PedalModel::generatedBank();
        for (int i = 0; i < file.records.size(); ++i)
            bank[i] = file.records.at(i);
        model_.setBank(bank);
        fileRecords_ = static_cast<int>(file.records.size());
    } else if (!options_.bankFile.isEmpty() && !options_.save) {
        *error =
            QStringLiteral(
                "%1 does not exist (with --save it is made on exit if a tool changed the bank)")
                .arg(options_.bankFile);
        return std::nullopt;
    }
    startBank_ = model_.bank();

    QString device;
    if (!options_.port.isEmpty()) {
        serial_ = std::make_unique<QSerialPort>(options_.port);
        serial_->setBaudRate(57600);
        if (!serial_->open(QIODevice::ReadWrite)) {
            *error = QStringLiteral("%1 could not be opened: %2")
                         .arg(options_.port, serial_->errorString());
            return std::nullopt;
        }
        connect(serial_.get(), &QSerialPort::readyRead, this, [this] { readLine(); });
        device = options_.port;
    } else {
#ifdef Q_OS_UNIX
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
            *error = QStringLiteral("no pseudo-terminal to be had: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        termios tio{};
        tcgetattr(slave_, &tio);
        cfmakeraw(&tio);
        cfsetispeed(&tio, idleSpeed);
        cfsetospeed(&tio, idleSpeed);
        tcsetattr(slave_, TCSANOW, &tio);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        readable_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        connect(readable_.get(), &QSocketNotifier::activated, this, [this] { readLine(); });
        device = QString::fromLocal8Bit(name);
#else
        *error = QStringLiteral(
            "on this system the simulator needs one end of a virtual COM port pair (a null-modem "
            "emulator): give it with --port COMx and pick the other end in the tools");
        return std::nullopt;
#endif
    }
    openWatch_.start();
    if (options_.contactEverySeconds > 0)
        contact_.start(options_.contactEverySeconds * 1000);
    return device;
}

bool Simulator::finish(QString* error) {
    if (!options_.save || options_.bankFile.isEmpty())
        return true;
    const QStringList& bank = model_.bank();
    int lastChanged = -1;
    for (int slot = 0; slot < bank.size(); ++slot)
        if (bank.at(slot) != startBank_.value(slot))
            lastChanged = slot;
    if (lastChanged < 0) {
        // Rewriting would only change the file's line ends, or pad a short file with patches the
        // user never had.
        writeErr(stamp() + QStringLiteral(" No tool changed the bank: %1 is left as it was")
                               .arg(options_.bankFile));
        return true;
    }
    // The records the file held, and on to the last one a tool changed: the generated patches
    // that fill the rest of the bank are not the user's.
    const int count =
        fileRecords_ ? std::max(*fileRecords_, lastChanged + 1) : static_cast<int>(bank.size());
    const QString text = QStringLiteral("%1\n%2\n").arg(kv::PatchFileID).arg(count) +
                         bank.mid(0, count).join(QString());
    if (!kv::writeTextFile(options_.bankFile, text, error))
        return false;
    writeErr(stamp() + QStringLiteral(" Saved the bank to ") + options_.bankFile);
    return true;
}

void Simulator::readLine() {
    QByteArray bytes;
    if (serial_) {
        bytes = serial_->readAll();
    } else {
#ifdef Q_OS_UNIX
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN, or EIO while no tool holds the port: nothing to read
        bytes = QByteArray(buffer, static_cast<qsizetype>(n));
#endif
    }
    if (bytes.isEmpty())
        return;
    toolThere_ = true;
    const QByteArray answer = model_.receive(bytes, PedalModel::Clock::now());
    if (!answer.isEmpty()) {
        queue(answer);
        dumpEnd_ = outgoing_.size();
    }
    dumpAnswered_ = false;
}

bool Simulator::answerDump() {
    if (dumpEnd_ == 0 && !dumpAnswered_) {
        dumpAnswered_ = true;
        dumpRefusalReported_ = false;
        return true;
    }
    if (!dumpRefusalReported_)
        writeErr(stamp() + QStringLiteral(" A dump was asked for while the last one was still on "
                                          "its way: not queued again, nor for any more such "
                                          "requests until it is through"));
    dumpRefusalReported_ = true;
    return false;
}

void Simulator::dropOutgoing() {
    outgoing_.clear();
    dumpEnd_ = 0;
}

void Simulator::queue(const QByteArray& bytes) {
    log(QLatin1Char('>'), bytes);
    if (outgoing_.isEmpty())
        lastWriteAt_ = clock_.nsecsElapsed();
    outgoing_ += bytes;
    // The writer runs only while there is something to write: a simulator left running for
    // hours should not wake up 500 times a second for nothing.
    if (!outgoing_.isEmpty() && !writer_.isActive())
        writer_.start();
}

void Simulator::writePaced() {
    if (outgoing_.isEmpty()) {
        writer_.stop();
        return;
    }
    // As many bytes as 57600 baud carries in the time since the last write; no more, so a dump
    // takes as long as the pedal's.
    const qint64 now = clock_.nsecsElapsed();
    allowance_ = std::min(allowance_ + (now - lastWriteAt_) * bytesPerSecond / 1e9, 64.0);
    lastWriteAt_ = now;
    const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(allowance_), outgoing_.size());
    if (n <= 0)
        return;
    qint64 written = 0;
    if (serial_) {
        written = serial_->write(outgoing_.constData(), n);
    } else {
#ifdef Q_OS_UNIX
        written = write(master_, outgoing_.constData(), static_cast<size_t>(n));
#endif
    }
    if (written <= 0)
        return; // the line is full until the tool reads
    outgoing_.remove(0, written);
    dumpEnd_ = std::max<qsizetype>(0, dumpEnd_ - written);
    allowance_ -= static_cast<double>(written);
}

void Simulator::watchForOpen() {
    if (serial_) {
        // On a virtual pair the other end's DTR shows here as DSR: it rises when a tool opens.
        const bool dsr = serial_->pinoutSignals().testFlag(QSerialPort::DataSetReadySignal);
        if (dsr && !dsr_)
            toolOpened(QStringLiteral("the other end raised DTR"));
        dsr_ = dsr;
        return;
    }
#ifdef Q_OS_UNIX
    termios tio{};
    if (tcgetattr(slave_, &tio) != 0 || cfgetospeed(&tio) == idleSpeed)
        return;
    const speed_t set = cfgetospeed(&tio);
    // Back to the idle speed, so the next opening is seen too. Nothing else of the tool's
    // settings changes, and speed means nothing to a pseudo-terminal's bytes.
    cfsetispeed(&tio, idleSpeed);
    cfsetospeed(&tio, idleSpeed);
    tcsetattr(slave_, TCSANOW, &tio);
    // What a previous tool left unread is not for this one.
    tcflush(slave_, TCIFLUSH);
    toolOpened(set == B57600 ? QStringLiteral("it set 57600 baud")
                             : QStringLiteral("it set another speed than 57600 baud"));
#endif
}

void Simulator::toolOpened(const QString& how) {
    dropOutgoing();
    // What the last tool left half sent (a flashing program's binary, say) is not this one's.
    model_.lineOpened();
    toolThere_ = true;
    writeErr(stamp() + QStringLiteral(" A tool opened the port (%1): saying KV").arg(how));
    // After the pedal's boot time, as the real one does: a tool that clears its input right after
    // opening the port would lose a "KV" said at once. Another opening meanwhile starts it again.
    boot_.start();
}

void Simulator::sendContact() {
    // A DSP upload keeps the pedal from its contact lines until it ends.
    if (!toolThere_ || boot_.isActive() || model_.uploading())
        return;
    if (model_.contactUnanswered()) {
        // Reported once; the tool may have gone, so the next contact line waits until it is heard.
        model_.giveUpContact();
        toolThere_ = false;
        dropOutgoing();
        return;
    }
    queue(model_.contactDue(PedalModel::Clock::now()));
}
