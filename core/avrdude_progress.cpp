// Reading how far avrdude is from its progress bars, in whichever form it draws them.

#include "core/avrdude_run.h"

#include <QRegularExpression>

namespace kv {

namespace {
const QString barStarts[] = {QStringLiteral("Writing |"), QStringLiteral("Reading |")};

// Could the line, as far as it has come, still be or become a progress bar?
bool mayBeBar(const QString& line) {
    const QString text = line.trimmed();
    for (const QString& start : barStarts)
        if (start.startsWith(text) || text.startsWith(start))
            return true;
    return line.trimmed().isEmpty();
}

bool isBar(const QString& line) {
    const QString text = line.trimmed();
    for (const QString& start : barStarts)
        if (text.startsWith(start))
            return true;
    return false;
}
} // namespace

bool AvrdudeProgressReader::feed(const QString& text, QString* rest) {
    const AvrdudeProgress before = now_;
    const auto passOn = [this, rest](const QString& out) {
        for (const QChar c : out)
            heard(c);
        if (rest)
            *rest += out;
    };
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (inBar_) {
                lineMoved(); // a bar ends here, its line end with it
            } else if (c == QLatin1Char('\r') && line_.isEmpty() && !passed_ && !pendingCr_) {
                // At a line's start: it may bring a terminal's redrawn bar; held until known.
                pendingCr_ = true;
                continue;
            } else {
                passOn((pendingCr_ ? QStringLiteral("\r") : QString()) + line_ + c);
            }
            pendingCr_ = false;
            line_.clear();
            passed_ = false;
            inBar_ = false;
            afterCr_ = c == QLatin1Char('\r');
            continue;
        }
        line_ += c;
        if (!passed_ && !inBar_ && isBar(line_)) {
            inBar_ = true;
            redrawn_ = afterCr_ || pendingCr_;
            pendingCr_ = false; // the bar's own
        }
        if (!inBar_ && !mayBeBar(line_)) {
            // Not a bar: passed on now, and the rest of the line as it comes.
            passOn((pendingCr_ ? QStringLiteral("\r") : QString()) + line_);
            pendingCr_ = false;
            line_.clear();
            passed_ = true;
        }
        if (inBar_)
            lineMoved();
    }
    return !(now_ == before);
}

QString AvrdudeProgressReader::flush() {
    QString held = inBar_ ? QString() : (pendingCr_ ? QStringLiteral("\r") : QString()) + line_;
    line_.clear();
    pendingCr_ = false;
    inBar_ = false;
    passed_ = false;
    return held;
}

void AvrdudeProgressReader::heard(QChar c) {
    if (c != QLatin1Char('\n') && c != QLatin1Char('\r')) {
        // What it says comes early in a line; a line without end is not kept whole.
        if (said_.size() < 160)
            said_ += c;
        return;
    }
    // avrdude 7: "avrdude warning: attempt 3 of 10: not in sync: resp=0x00"; older ones: "avrdude:
    // stk500_getsync() attempt 3 of 10: not in sync: resp=0x00".
    static const QRegularExpression unanswered(
        QStringLiteral("\\battempt (\\d{1,3}) of (\\d{1,3}): not in sync"));
    const QRegularExpressionMatch m = unanswered.match(said_);
    said_.clear();
    if (!m.hasMatch())
        return;
    const int failed = m.captured(1).toInt();
    const int of = m.captured(2).toInt();
    if (failed >= 1 && failed <= of) {
        now_.failedAttempt = failed;
        now_.attempts = of;
    }
}

void AvrdudeProgressReader::lineMoved() {
    const QString text = line_.trimmed();
    const bool writing = text.startsWith(QLatin1String("Writing"));
    wrote_ = wrote_ || writing;
    const QString phase = writing  ? QStringLiteral("Writing")
                          : wrote_ ? QStringLiteral("Verifying")
                                   : QStringLiteral("Reading");
    // The bar between the first two '|', 50 '#' when full; the percentage after it where given.
    // A bar redrawn on a terminal is whole only once its percentage has come.
    const int open = static_cast<int>(text.indexOf(QLatin1Char('|')));
    const int close = static_cast<int>(text.indexOf(QLatin1Char('|'), open + 1));
    static const QRegularExpression given(QStringLiteral("\\|\\s*(\\d{1,3})%"));
    const QRegularExpressionMatch m = given.match(text, close > open ? close : 0);
    int percent = 0;
    if (m.hasMatch()) {
        percent = std::min(100, m.captured(1).toInt());
    } else if (redrawn_) {
        if (phase == now_.phase)
            return;
    } else {
        const QString bar =
            close > open ? text.mid(open + 1, close - open - 1) : text.mid(open + 1);
        percent = std::min(100, 2 * static_cast<int>(bar.count(QLatin1Char('#'))));
    }
    // Within a phase it only goes forward.
    if (phase == now_.phase)
        percent = std::max(percent, now_.percent);
    now_.phase = phase;
    now_.percent = percent;
}

} // namespace kv
