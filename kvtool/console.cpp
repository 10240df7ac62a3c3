#include "kvtool/console.h"

#include "core/platform/platform.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace kv::tool {

namespace {
// A signal handler may write this type without a half-written value being seen, and volatile makes
// each test read it afresh.
volatile std::sig_atomic_t interruptCount = 0;

extern "C" void onInterrupt(int) {
    interruptCount = interruptCount + 1;
    std::signal(SIGINT, SIG_DFL); // the next Ctrl+C ends the program
}

void writeLine(std::FILE* stream, const QString& line) {
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    // A person reading a terminal sees each line as it comes; a pipe or a file takes the results
    // in the C library's blocks (one write per line cost a search of 10,000 snapshots its time).
    // What goes to standard error always goes at once.
    static const bool outIsTerminal = platform::isTerminal(stdout);
    if (stream != stdout || outIsTerminal)
        std::fflush(stream);
}
} // namespace

void catchInterrupt() {
    std::signal(SIGINT, onInterrupt);
}

bool interrupted() {
    return interruptCount > 0;
}

Progress::Progress() : terminal_(platform::isTerminal(stderr)) {}

Progress::~Progress() {
    finish();
}

void Progress::show(const QString& text, int value, int maximum) {
    if (!terminal_) {
        showInLog(text, value, maximum);
        return;
    }
    if (barOpen_ && maximum != barMaximum_)
        endLine(); // another step: the bar before keeps its line
    if (!barOpen_)
        textCounts_ = false;
    // "Sending patch 20 of 128" counts the record on its way; a count of the bar's own beside it
    // (19 of them done) would read as a contradiction. Once the text has counted, the bar keeps to
    // its text to the end, whatever the last step's text says.
    static const QRegularExpression count(QStringLiteral("\\b\\d+ of \\d+\\b"));
    textCounts_ = textCounts_ || (maximum > 0 && text.contains(count));
    const int done = std::clamp(value, 0, std::max(maximum, 0));
    QString line = text;
    if (maximum > 0) {
        constexpr int width = 30;
        const int filled = width * done / maximum;
        line += QStringLiteral(" [%1%2]").arg(QString(filled, QLatin1Char('#')),
                                              QString(width - filled, QLatin1Char('-')));
        if (!textCounts_)
            line += QStringLiteral(" %1 of %2").arg(done).arg(maximum);
    }
    if (!barOpen_ && line == ended_)
        return; // the bar that has just ended, told again
    const QByteArray bytes = (QStringLiteral("\r\033[K") + line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    barOpen_ = true;
    barMaximum_ = maximum;
    ended_.clear();
    // At its end a bar is done with its line: whatever comes next, from this program or from one
    // it runs, starts on a line of its own.
    if (maximum > 0 && done == maximum) {
        endLine();
        ended_ = line;
    }
}

void Progress::showInLog(const QString& text, int value, int maximum) {
    const int done = std::clamp(value, 0, std::max(maximum, 0));
    const QString line = maximum > 0 && !text.contains(QLatin1Char('%'))
                             ? QStringLiteral("%1 (%2%)").arg(text).arg(100 * done / maximum)
                             : text;
    const int tenth = maximum > 0 ? 10 * done / maximum : -1;
    const bool due = maximum != lastMaximum_ || tenth != lastTenth_ ||
                     (maximum <= 0 && line != last_) || !sinceLine_.isValid() ||
                     sinceLine_.elapsed() >= 2000;
    if (!due || line == last_)
        return;
    writeLine(stderr, line);
    last_ = line;
    lastMaximum_ = maximum;
    lastTenth_ = tenth;
    sinceLine_.start();
}

void Progress::endLine() {
    if (barOpen_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    barOpen_ = false;
}

void Progress::finish() {
    endLine();
    last_.clear();
    lastMaximum_ = -1;
    lastTenth_ = -1;
    sinceLine_.invalidate();
}

void say(const QString& line) {
    writeLine(stderr, line);
}

void print(const QString& line) {
    writeLine(stdout, line);
}

} // namespace kv::tool
