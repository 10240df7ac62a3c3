#include "pedal_sim/simulator.h"

#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <QFileInfo>
#include <QSerialPort>

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {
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
    boot_.setInterval(options_.bootMs);
    connect(&boot_, &QTimer::timeout, this, [this] { queue("KV\n"); });
}

Simulator::~Simulator() = default;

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
        const auto lines = readTextLines(options_.bankFile, &readError, patchFileLines);
        const PatchFileContent file = lines ? parsePatchFile(*lines) : PatchFileContent{};
        if (!lines || file.status != PatchFileContent::Status::Ok) {
            *error =
                lines
                    ? QStringLiteral("%1: %2").arg(options_.bankFile, badPatchFileText)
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
        serial_->setBaudRate(wireBaud);
        if (!serial_->open(QIODevice::ReadWrite)) {
            *error = QStringLiteral("%1 could not be opened: %2")
                         .arg(options_.port, serial_->errorString());
            return std::nullopt;
        }
        connect(serial_.get(), &QSerialPort::readyRead, this, [this] { readLine(); });
        device = options_.port;
    } else {
        line_ = std::make_unique<platform::SimulatorLine>();
        const auto opened = line_->open(error);
        if (!opened)
            return std::nullopt;
        line_->onReadable(this, [this] { readLine(); });
        device = *opened;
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
    const QString text =
        QStringLiteral("%1\n%2\n").arg(PatchFileID).arg(count) + bank.mid(0, count).join(QString());
    if (!writeTextFile(options_.bankFile, text, error))
        return false;
    writeErr(stamp() + QStringLiteral(" Saved the bank to ") + options_.bankFile);
    return true;
}

void Simulator::readLine() {
    QByteArray bytes;
    if (serial_) {
        bytes = serial_->readAll();
    } else if (line_) {
        bytes = line_->read();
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
    } else if (line_) {
        written = line_->write(outgoing_.constData(), n);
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
    if (!line_)
        return;
    if (const auto at57600 = line_->takeOpening())
        toolOpened(*at57600 ? QStringLiteral("it set 57600 baud")
                            : QStringLiteral("it set another speed than 57600 baud"));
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

} // namespace kv
