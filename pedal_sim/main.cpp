#include "pedal_sim/simulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
// A day: longer would be no contact at all, and the milliseconds must fit the timer's int.
constexpr int maxContactEverySeconds = 86400;

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStop(int) {
    stopRequested = 1;
}

int usageError(const QString& text, const QCommandLineParser& parser) {
    std::fprintf(stderr, "kv-pedal-sim: %s\n\n%s", qPrintable(text), qPrintable(parser.helpText()));
    return 2;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kv-pedal-sim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Plays the Kestova pedal on a pseudo-terminal until interrupted. Its device "
                       "path is the first "
                       "line of standard output: pick it in any of the tools (or give it with "
                       "--port). Problems the "
                       "real pedal would have with what it receives go to standard error."));
    parser.addHelpOption();
    const QCommandLineOption bank(
        QStringLiteral("bank"),
        QStringLiteral("Start from the patches of this patch file (otherwise 128 generated ones)."),
        QStringLiteral("FILE"));
    const QCommandLineOption save(
        QStringLiteral("save"),
        QStringLiteral("On exit, write the bank back to the --bank file if a tool changed it."));
    const QCommandLineOption contact(
        QStringLiteral("contact-every"),
        QStringLiteral("Send a contact line every N seconds (1 to %1) and check it is answered.")
            .arg(maxContactEverySeconds),
        QStringLiteral("N"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Print every line received and sent, with a time stamp."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral(
            "Play on this serial port, one end of a virtual pair, instead of a pseudo-terminal "
            "(on Windows, where there are none, this is needed)."),
        QStringLiteral("NAME"));
    const QCommandLineOption boot(
        QStringLiteral("boot-ms"),
        QStringLiteral("Say \"KV\" this long after a tool opens the port (default %1; 0 to 10000), "
                       "for a pedal that takes longer to start up.")
            .arg(PedalModel::bootMs),
        QStringLiteral("MS"));
    parser.addOptions({bank, save, contact, log, port, boot});
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText(), parser);
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    SimulatorOptions options;
    options.bankFile = parser.value(bank);
    options.save = parser.isSet(save);
    options.log = parser.isSet(log);
    options.port = parser.value(port);
    if (parser.isSet(boot)) {
        bool ok = false;
        options.bootMs = parser.value(boot).toInt(&ok);
        if (!ok || options.bootMs < 0 || options.bootMs > 10000)
            return usageError(QStringLiteral("--boot-ms takes a whole number of milliseconds from "
                                             "0 to 10000, not \"%1\"")
                                  .arg(parser.value(boot)),
                              parser);
    }
    if (parser.isSet(contact)) {
        bool ok = false;
        options.contactEverySeconds = parser.value(contact).toInt(&ok);
        if (!ok || options.contactEverySeconds < 1 ||
            options.contactEverySeconds > maxContactEverySeconds)
            return usageError(
                QStringLiteral("--contact-every takes a whole number of seconds from 1 to %1, not "
                               "\"%2\"")
                    .arg(maxContactEverySeconds)
                    .arg(parser.value(contact)),
                parser);
    }
    if (options.save && options.bankFile.isEmpty())
        return usageError(QStringLiteral("--save needs --bank FILE"), parser);

    Simulator simulator(options);
    QString error;
    const auto device = simulator.start(&error);
    if (!device) {
        std::fprintf(stderr, "kv-pedal-sim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(*device));
    std::fflush(stdout);

    // A closed terminal ends it as Ctrl+C does, with the bank saved.
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
#ifdef SIGHUP
    std::signal(SIGHUP, onStop);
#endif
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &app, [&] {
        if (stopRequested)
            app.quit();
    });
    stopWatch.start(50);
    app.exec();
    if (!simulator.finish(&error)) {
        std::fprintf(stderr, "kv-pedal-sim: the bank could not be saved: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
