#include "kvtool/session.h"

#include "core/busy.h"
#include "core/dump_fetch.h"
#include "core/platform/platform.h"
#include "core/set_list.h"
#include "core/trace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

namespace kv::tool {

Session::Session() {
    QObject::connect(&link_, &PedalLink::identificationHint,
                     [this](const QString& hint) { hint_ = hint; });
    QObject::connect(&link_, &PedalLink::openFailed,
                     [this](const QString&, const QString& reason) { openFailure_ = reason; });
    // Ctrl+C ends the wait for the pedal at once, and the command with it.
    link_.stopWaiting = interrupted;
    // Sends show their progress, and let the pedal's contact lines be answered between records.
    QObject::connect(&Busy::instance(), &Busy::progressChanged, &link_,
                     [this](const QString& text, int value, int maximum) {
                         progress_.show(text, value, maximum);
                         // Only a send waits with nothing else reading; a read's own loop takes
                         // the lines, and a repaint from inside it would read the port again
                         // from within its own line handler.
                         if (Busy::instance().isBusy())
                             Busy::instance().repaintNow();
                     });
}

std::optional<QString> Session::connect(const QString& given) {
    // As the windows take it: "com12" and "\\.\COM12" are COM12 on Windows.
    const QString port = platform::canonicalPortName(given);
    progress_.show(QStringLiteral("Waiting for the pedal on %1 ...").arg(port), 0, 0);
    const bool opened = link_.change_dropdown(port);
    progress_.finish();
    if (!opened)
        return openFailure_.isEmpty() ? link_.lastError() : openFailure_;
    if (interrupted())
        return QStringLiteral("Stopped by Ctrl+C while waiting for the pedal on %1.").arg(port);
    if (!link_.identified())
        return hint_.isEmpty() ? QStringLiteral("The pedal did not answer on %1.").arg(port)
                               : hint_;
    link_.startPolling(0);
    // What came close behind the identity line is read now, before the command's first request:
    // a contact line there is answered first, as a window's receiver would.
    link_.readSerial();
    return std::nullopt;
}

std::optional<Session::Dump> Session::fetchDump(const QString& what) {
    DumpFetch fetch(link_, dumpSilenceMs);
    link_.setLineHandler([&fetch](const QString& line) { fetch.take(line); });
    const auto forget = qScopeGuard([this] {
        link_.setLineHandler({});
        progress_.finish();
    });
    if (!fetch.start())
        return std::nullopt;
    progress_.show(what, 0, patchCount);
    fetch.runNow([this, &what](int received) { progress_.show(what, received, patchCount); },
                 interrupted);
    return Dump{fetch.received(), fetch.whole(), fetch.overrunText()};
}

std::optional<Session::Dump> Session::fetchWholeDump(const QString& what, const QString& context,
                                                     QString* failure) {
    auto dump = fetchDump(what);
    if (!dump)
        *failure =
            QStringLiteral("The request could not be sent to the pedal: %1").arg(link_.lastError());
    else if (!dump->complete())
        *failure = context + dumpShortfall(*dump);
    return dump && dump->complete() ? dump : std::nullopt;
}

std::optional<QString> Session::send(const QList<PacedMessage>& messages,
                                     const std::function<QString(int)>& progressText,
                                     const std::function<QString(const PacedResult&)>& failure) {
    const PacedResult result = sendPaced(link_, messages, progressText, {}, interrupted);
    progress_.finish();
    if (result.ok)
        return std::nullopt;
    if (result.stopped)
        return stoppedSendText(result, messages.size());
    return failure(result);
}

QString stoppedSendText(const PacedResult& result, qsizetype total) {
    return QStringLiteral(
               "Stopped by Ctrl+C after %1 of %2 records; the pedal holds a part of them.")
        .arg(result.sent)
        .arg(total);
}

QString dumpShortfall(const Session::Dump& dump) {
    ReadOutcome read;
    read.dump = dump.records;
    read.overrun = dump.overrun;
    return readShortfall(read);
}

QString readShortfall(const ReadOutcome& read) {
    if (interrupted())
        return QStringLiteral("Stopped by Ctrl+C after receiving %1 of %2 patches.")
            .arg(read.dump.received())
            .arg(patchCount);
    if (!read.overrun.isEmpty())
        return QStringLiteral("The pedal's dump did not end: %1.").arg(read.overrun);
    const QList<int> missing = read.dump.missingSlots();
    if (missing.isEmpty() || read.dump.received() == 0)
        return QStringLiteral("The pedal stopped sending after %1 of %2 patches.")
            .arg(read.dump.received())
            .arg(patchCount);
    return QStringLiteral("The pedal stopped sending after %1 of %2 patches (no record for %3).")
        .arg(read.dump.received())
        .arg(patchCount)
        .arg(slotsText(missing));
}

} // namespace kv::tool
