/*
 * Writes the tool's lines to standard output and standard error, draws progress on standard error
 * and notes Ctrl+C. The signal handler only counts, and running code asks interrupted() when it is
 * ready to stop. Progress keeps what it last wrote, to decide whether a log is due another line.
 */
#include "kvtool/console.h"

#include "core/platform/platform.h"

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
        // Keeps the percentage between 0 and 100 when the value lies outside its range.
        const int done = std::clamp(value, 0, std::max(maximum, 0));
        const QString line = maximum > 0 && !text.contains(QLatin1Char('%'))
                                 ? QStringLiteral("%1 (%2%)").arg(text).arg(100 * done / maximum)
                                 : text;
        // At 37 of 128 the tenth is 2 and the line says 28%; the next tenth begins at 39. Without
        // a maximum it is -1, and a change of text makes a line due instead.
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
        return;
    }
    constexpr int width = 30;
    const int filled = maximum > 0 ? width * std::min(value, maximum) / maximum : 0;
    QString bar;
    if (maximum > 0)
        bar = QStringLiteral(" [%1%2] %3 of %4")
                  .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                  .arg(std::min(value, maximum))
                  .arg(maximum);
    // Goes back to the start of the line and erases it, so a shorter text leaves no end of a
    // longer one.
    const QByteArray bytes = (QStringLiteral("\r\033[K") + text + bar).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    barOpen_ = true;
}

// May be called again, as the destructor does: the line break is written only while a bar is open.
// Forgetting the last line lets the next step show even with the same text.
void Progress::finish() {
    if (barOpen_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    barOpen_ = false;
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
