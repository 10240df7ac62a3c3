/*
 * Runs the simulated pedal as a command line program. main() has the options declared and read,
 * which gives either a SimulatorOptions or an exit status, and hands good options to play(). That
 * starts the simulator, prints the device path and stays in Qt's event loop until a timer finds
 * stopRequested set by a signal; only then is the simulator finished. The exit status is 0 after
 * the help or a normal stop, 1 when starting or saving failed and 2 for a usage error.
 */
#include "pedal_sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <optional>
#include <variant>

namespace kv {
namespace {
// A day: longer would be no contact at all, and the milliseconds must fit the timer's int.
constexpr int maxContactEverySeconds = 86400;

// The handler may interrupt the program anywhere, inside Qt or an allocation too, so it only sets
// this flag; volatile std::sig_atomic_t is a type C++ lets a handler write. Quitting is left to
// the timer in play().
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStop(int) {
    stopRequested = 1;
}

int usageError(const QString& text, const QCommandLineParser& parser) {
    std::fprintf(stderr, "kv-pedal-sim: %s\n\n%s", qPrintable(text), qPrintable(parser.helpText()));
    return 2;
}
// A whole number from `low` to `high`, or nothing.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    // toInt clears `ok` for empty text, for trailing letters and for a number too large for an
    // int, so "10s" and "99999999999" both give nothing, whatever the range.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= low && value <= high ? std::optional<int>(value) : std::nullopt;
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Plays the Kestova pedal on a pseudo-terminal until interrupted. Its device "
                       "path is the first "
                       "line of standard output: pick it in any of the tools (or give it with "
                       "--port). Problems the "
                       "real pedal would have with what it receives go to standard error."));
    parser.addHelpOption();
    parser.addOptions(
        {{QStringLiteral("bank"),
          QStringLiteral(
              "Start from the patches of this patch file (otherwise 128 generated ones)."),
          QStringLiteral("FILE")},
         {QStringLiteral("save"),
          QStringLiteral("On exit, write the bank back to the --bank file if a tool changed it.")},
         {QStringLiteral("contact-every"),
          QStringLiteral("Send a contact line every N seconds (1 to %1) and check it is answered.")
              .arg(maxContactEverySeconds),
          QStringLiteral("N")},
         {QStringLiteral("log"),
          QStringLiteral("Print every line received and sent, with a time stamp.")},
         {QStringLiteral("port"),
          QStringLiteral(
              "Play on this serial port, one end of a virtual pair, instead of a pseudo-terminal "
              "(on Windows, where there are none, this is needed)."),
          QStringLiteral("NAME")},
         {QStringLiteral("boot-ms"),
          QStringLiteral("Say \"KV\" this long after a tool opens the port (default %1; 0 to "
                         "10000), for a pedal that takes longer to start up.")
              .arg(PedalModel::bootMs),
          QStringLiteral("MS")}});
}

// The options as given; or the exit status, after the help or a usage error.
std::variant<SimulatorOptions, int> readOptions(QCommandLineParser& parser) {
    // parse() only reports an error, where process() would end the program itself, so the status
    // can go back through main(). It must run before isSet() and value() are asked.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText(), parser);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    SimulatorOptions options;
    options.bankFile = parser.value(QStringLiteral("bank"));
    options.save = parser.isSet(QStringLiteral("save"));
    options.log = parser.isSet(QStringLiteral("log"));
    options.port = parser.value(QStringLiteral("port"));
    // A null value means that the option was not given: options.bootMs then keeps its own default.
    if (const QString boot = parser.value(QStringLiteral("boot-ms")); !boot.isNull()) {
        const auto ms = wholeNumber(boot, 0, 10000);
        if (!ms)
            return usageError(QStringLiteral("--boot-ms takes a whole number of milliseconds from "
                                             "0 to 10000, not \"%1\"")
                                  .arg(boot),
                              parser);
        options.bootMs = *ms;
    }
    if (const QString every = parser.value(QStringLiteral("contact-every")); !every.isNull()) {
        const auto seconds = wholeNumber(every, 1, maxContactEverySeconds);
        if (!seconds)
            return usageError(
                QStringLiteral("--contact-every takes a whole number of seconds from 1 to %1, not "
                               "\"%2\"")
                    .arg(maxContactEverySeconds)
                    .arg(every),
                parser);
        options.contactEverySeconds = *seconds;
    }
    // The bank is written back to the file it came from, so a generated bank has nowhere to go.
    if (options.save && options.bankFile.isEmpty())
        return usageError(QStringLiteral("--save needs --bank FILE"), parser);
    return options;
}

// Plays the pedal until stopped; the bank saved at the end where asked.
int play(QCoreApplication& app, const SimulatorOptions& options) {
    Simulator simulator(options);
    QString error;
    const auto device = simulator.start(&error);
    if (!device) {
        std::fprintf(stderr, "kv-pedal-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(*device));
    // Standard output to a pipe is buffered in full: without the flush, a script waiting for the
    // path could see nothing while the loop runs.
    std::fflush(stdout);

    // A closed terminal ends it as Ctrl+C does, with the bank saved.
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
#ifdef SIGHUP
    std::signal(SIGHUP, onStop);
#endif
    // A signal that comes before exec() is not lost: the flag stays set and the first tick, about
    // 50 ms into the loop, quits. A quit() called before exec() would have no effect.
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &app, [&] {
        if (stopRequested)
            app.quit();
    });
    stopWatch.start(50);
    app.exec();
    // A failed save makes the exit status 1, so a calling script can tell it from a normal stop.
    if (!simulator.finish(&error)) {
        std::fprintf(stderr, "kv-pedal-sim: the bank could not be saved: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
} // namespace
} // namespace kv

int main(int argc, char* argv[]) {
    using namespace kv;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv-pedal-sim"));
    QCommandLineParser parser;
    describe(parser);
    const auto options = readOptions(parser);
    if (const int* status = std::get_if<int>(&options))
        return *status;
    return play(app, std::get<SimulatorOptions>(options));
}
