#include "kvtool/command.h"

#include "kvtool/commands.h"
#include "kvtool/console.h"

#include "core/port_list.h"
#include "core/text_file.h"
#include "history/history_store.h"

#include <QDateTime>

#include <utility>
#include <vector>

namespace kv::tool {

const QCommandLineOption& portOption() {
    static const QCommandLineOption option(
        QStringLiteral("port"), QStringLiteral("The pedal's serial port (see 'kvtool ports')."),
        QStringLiteral("P"));
    return option;
}

QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

int fail(const QString& reason) {
    say(QStringLiteral("kvtool: ") + oneLine(reason));
    return Failure;
}

std::optional<QStringList> readLines(const QString& path, int maxLines, QString* reason) {
    QString error;
    auto lines = readTextLines(path, &error, maxLines);
    if (!lines)
        *reason = QStringLiteral("%1 could not be read: %2").arg(path, error);
    return lines;
}

// A set list file read and checked as Load Set List does.
std::optional<QList<SetListEntry>> loadSetList(const QString& path, QString* reason) {
    const auto lines = readLines(path, setListFileLines, reason);
    if (!lines)
        return std::nullopt;
    const SetListFileContent file = parseSetListFile(*lines);
    if (file.status != SetListFileContent::Status::Ok) {
        *reason = QStringLiteral("%1: %2").arg(path, setListFileRefusalText(file));
        return std::nullopt;
    }
    return file.entries;
}

namespace {
// The database of this run, once opened; closed before the program's end (closeHistory).
struct PendingBank {
    QString kind, place, serial;
    QStringList records;
    QDateTime at;
};
struct RunHistory {
    std::vector<PendingBank> pending;
    std::unique_ptr<HistoryStore> store;
    bool tried = false;
};
RunHistory& runHistory() {
    static RunHistory history;
    return history;
}
} // namespace

void closeHistory() {
    runHistory().store.reset();
}

HistoryStore* runStore() {
    RunHistory& history = runHistory();
    if (!history.tried) {
        history.tried = true;
        history.store = openHistory();
    }
    return history.store.get();
}

void keepInHistory(const QString& kind, const QString& port, const QStringList& records) {
    if (!runStore())
        return;
    // Taken down now, written once the command has let go of the port (keepPendingHistory):
    // under Wine the database has been seen to hang or crash the program when written with a
    // serial port open, and what the user asked for must never wait on the history.
    RunHistory& history = runHistory();
    history.pending.push_back(
        {kind, port, portSerialNumber(port), records, QDateTime::currentDateTime()});
}

void keepPendingHistory() {
    RunHistory& history = runHistory();
    const std::vector<PendingBank> pending = std::exchange(history.pending, {});
    for (const PendingBank& bank : pending) {
        if (!history.store)
            return;
        const HistoryStore::Kept kept =
            history.store->keep(bank.kind, bank.place, bank.serial, bank.records, bank.at);
        if (kept.result == HistoryStore::Kept::Result::Kept)
            continue;
        say(QStringLiteral("kvtool: the history did not keep this bank: %1")
                .arg(oneLine(kept.error)));
        if (kept.result == HistoryStore::Kept::Result::Off)
            history.store.reset(); // said once: nothing more is tried
    }
}

std::unique_ptr<HistoryStore> openHistory() {
    auto store = std::make_unique<HistoryStore>();
    QString notice;
    const bool open = store->open(HistoryStore::defaultPath(), &notice);
    if (!notice.isEmpty())
        say(QStringLiteral("kvtool: ") + oneLine(notice));
    return open ? std::move(store) : nullptr;
}

} // namespace kv::tool
