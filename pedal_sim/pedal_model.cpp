/*
 * Acts the pedal's side of the line without touching a port: receive() gets bytes in chunks of any
 * size, builds lines in buffer_ and returns what is to be sent back. takeLine() checks a finished
 * line's pace, then stores it in bank_ as a patch record or hands it to the DSP upload handlers.
 * Those hold it against the counts in upload_, which lives from the HX0 or HX1 preface to HEXEND
 * for MEM1, or to the eighth flag for MEM2. Problems are told through say() and do not stop the
 * reading.
 */
#include "pedal_sim/pedal_model.h"

#include <array>

namespace kv {

namespace {
int msBetween(PedalModel::Clock::time_point a, PedalModel::Clock::time_point b) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
}

QString shown(const QByteArray& line) {
    return QString::fromUtf8(line).trimmed();
}

// Binary noise must not reach the user's terminal as control characters.
QString printable(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes)
        text += c >= 0x20 && c <= 0x7E ? QLatin1Char(c) : QLatin1Char('.');
    return text;
}
} // namespace

QStringList PedalModel::generatedBank() {
    // Slot 5 becomes "Patch 5,5,0,fx5,1,2,3": the second field is where takeLine() looks for the
    // slot, and the line feed is stored because receive() sends records just as they stand.
    QStringList bank;
    for (int slot = 0; slot < 128; ++slot)
        bank << QStringLiteral("Patch %1,%1,0,fx%1,1,2,3\n").arg(slot);
    return bank;
}

PedalModel::PedalModel(QStringList bank) : bank_(std::move(bank)) {}

void PedalModel::say(const QString& text) const {
    if (report)
        report(text);
}

QByteArray PedalModel::receive(const QByteArray& bytes, Clock::time_point at) {
    QByteArray answer;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The jump lands on the line feed and the loop steps past it. Without one in this chunk
        // the flag stays set, and the next call goes on dropping.
        if (droppingLine_) {
            const qsizetype end = bytes.indexOf('\n', i);
            if (end < 0)
                break;
            droppingLine_ = false;
            i = end;
            continue;
        }
        const char c = bytes.at(i);
        // The answer to a contact line is a lone "R" where a line would start.
        if (contactSentAt_ && buffer_.isEmpty() && c == 'R' && bytes.mid(i, 3) != "RX-") {
            contactSentAt_.reset();
            continue;
        }
        buffer_ += c;
        // The dump request starts a line; answers to contact lines this model did not send
        // itself may stand before it.
        if (buffer_.endsWith("RX-") && buffer_.count('R') == buffer_.size() - 2) {
            // The request has no line feed, so it is known by its last byte. "RRRX-" has 5 bytes,
            // 3 of them R, and fits; "ARX-" has 4 bytes and one R, so it stays part of a line.
            // Where mayAnswerDump says no, the request is used up unanswered.
            buffer_.clear();
            if (!mayAnswerDump || mayAnswerDump())
                for (const QString& record : std::as_const(bank_))
                    answer += record.toUtf8();
            continue;
        }
        // The line feed is looked for before the length, so a line of maxLineBytes bytes plus its
        // line feed still passes. It stays on the line, and takeLabelOrFlag() counts on that.
        if (c == '\n') {
            takeLine(buffer_, at);
            buffer_.clear();
        } else if (buffer_.size() > maxLineBytes) {
            say(QStringLiteral("A line of more than %1 bytes came: dropped up to its line end. It "
                               "began: %2")
                    .arg(maxLineBytes)
                    .arg(printable(buffer_.left(40))));
            buffer_.clear();
            droppingLine_ = true;
        }
    }
    return answer;
}

// Half a record left in buffer_ would be joined to the first line of the new connection, so it
// goes, with any open upload or contact line; bank_ stays.
void PedalModel::lineOpened() {
    buffer_.clear();
    droppingLine_ = false;
    upload_.reset();
    contactSentAt_.reset();
}

bool PedalModel::uploading() const {
    // The preface has no line end of its own: the upload has begun while it waits for one.
    return upload_ || buffer_.startsWith("HX0") || buffer_.startsWith("HX1");
}

QByteArray PedalModel::contactDue(Clock::time_point at) {
    // Must come before the new time is stored, which would overwrite the unanswered one and lose
    // its report.
    giveUpContact();
    contactSentAt_ = at;
    return contactLine;
}

void PedalModel::giveUpContact() {
    if (contactSentAt_)
        say(QStringLiteral("The contact line sent at %1 s was not answered with \"R\"")
                .arg(msBetween(startedAt_, *contactSentAt_) / 1000.0, 0, 'f', 3));
    contactSentAt_.reset();
}

void PedalModel::takeLine(const QByteArray& received, Clock::time_point at) {
    QByteArray line = received;
    if (line.startsWith("HX0") || line.startsWith("HX1")) {
        upload_ = Upload{line.at(2) == '0' ? 1 : 2, {}, 0, 0, 0, false};
        line.remove(0, 3); // the preface has no line end: the first data record follows it
    }
    // Left before pace_.take(), so an empty line does not count as a record that owes a pause.
    if (line.trimmed().isEmpty())
        return; // the second line feed of a flag record
    if (lineReceived)
        lineReceived(QString::fromUtf8(line));
    // Judged by the pauses of the whole series, not this gap alone: the arrival times are taken
    // by a reader that is late now and then, and lateness must not pass for a hasty sender.
    if (const auto fault = pace_.take(at, minimumGapMs))
        say(QStringLiteral("A record came %1 ms after the previous one, less than %2 ms: the pedal "
                           "could lose it: %3")
                .arg(fault->afterPreviousMs)
                .arg(minimumGapMs)
                .arg(shown(line)));

    // Must be tested before the patch records: the second field of "!!,32,16,..." is a number too
    // and would put the data in slot 32.
    if (line.startsWith("!!") || line.startsWith("HEXEND") || line.startsWith("!L") ||
        line.startsWith("!F")) {
        takeDspLine(line);
        return;
    }
    bool ok = false;
    const int slot = QString::fromUtf8(line).section(QLatin1Char(','), 1, 1).trimmed().toInt(&ok);
    if (!ok || slot < 0 || slot >= bank_.size()) {
        if (shown(line) != QLatin1String("Dummy")) // the placeholder holds nothing to store
            say(QStringLiteral("Ignored a line that is no patch record: %1").arg(shown(line)));
        return;
    }
    // One record for this slot is dropped without a word; lose_ then goes to -1, which no valid
    // slot equals, so the next one is stored.
    if (slot == lose_) {
        lose_ = -1;
        return;
    }
    bank_[slot] = QString::fromUtf8(line);
}

void PedalModel::takeDspLine(const QByteArray& line) {
    if (!upload_) {
        say(QStringLiteral("A DSP upload line came without its preface: %1").arg(shown(line)));
        return;
    }
    // Refers into upload_, so `u` must not be used after upload_.reset(), here or in
    // takeLabelOrFlag().
    Upload& u = *upload_;
    if (line.startsWith("!!")) {
        takeDspData(u, line);
    } else if (line.startsWith("HEXEND")) {
        u.ended = true;
        say(QStringLiteral("DSP upload to MEM%1: %2 data records, %3 bytes, CRC-32 %4")
                .arg(u.mem)
                .arg(u.records)
                .arg(u.image.size())
                .arg(crc32(u.image), 8, 16, QLatin1Char('0')));
        if (u.mem == 1)
            upload_.reset();
    } else if (!u.ended) {
        say(QStringLiteral("A label or flag came before the end of the DSP program: %1")
                .arg(shown(line)));
    } else {
        takeLabelOrFlag(u, line);
    }
}

void PedalModel::takeDspData(Upload& u, const QByteArray& line) {
    const QList<QByteArray> fields = line.trimmed().split(',');
    bool ok = fields.size() == 3 + 16 && fields.at(2) == "16";
    const int start = fields.value(1).toInt();
    QByteArray bytes;
    for (qsizetype k = 3; ok && k < fields.size(); ++k) {
        const int value = fields.at(k).toInt(&ok);
        ok = ok && value >= 0 && value <= 255;
        bytes += static_cast<char>(value);
    }
    if (!ok) {
        say(QStringLiteral("A DSP data record is malformed: %1").arg(shown(line)));
        return;
    }
    // Only reported: the bytes still go on the end, so the CRC-32 covers them in order of arrival.
    // After a malformed record for address 32, the one for 48 is reported too, as the image has
    // not grown.
    if (start != u.image.size())
        say(QStringLiteral("A DSP data record is for address %1 where %2 was next")
                .arg(start)
                .arg(u.image.size()));
    u.image += bytes;
    ++u.records;
}

void PedalModel::takeLabelOrFlag(Upload& u, const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    const int number = line.mid(2, colon - 2).toInt();
    if (line.startsWith("!L")) {
        // "!L3:" with 16 characters and a line feed is 21 bytes with the colon at 3: 21 - 3 - 2 =
        // 16.
        const int width = static_cast<int>(line.size() - colon - 2); // without the line feed
        if (number != u.labels || width != 16)
            say(QStringLiteral("Label record %1 of %2 characters where label %3 of 16 was next")
                    .arg(number)
                    .arg(width)
                    .arg(u.labels));
        ++u.labels;
        return;
    }
    if (number != 8 + u.flags)
        say(QStringLiteral("Flag record %1 where flag %2 was next").arg(number).arg(8 + u.flags));
    if (++u.flags == 8) {
        say(QStringLiteral("MEM2 labels and flags: %1 labels, %2 flags")
                .arg(u.labels)
                .arg(u.flags));
        upload_.reset();
    }
}

quint32 PedalModel::crc32(const QByteArray& bytes) {
    // Built on the first call and kept: entry n is what eight bit steps of the reflected CRC-32
    // make of n, so the loop below takes a whole byte at a time. Empty input gives 0.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char b : bytes)
        crc = table[(crc ^ static_cast<quint8>(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

} // namespace kv
