#pragma once

// What kvtool's commands share: the table entry each family of commands gives, and the helpers
// they all use. The families are in transfer_commands.cpp, device_commands.cpp, file_commands.cpp
// and history_commands.cpp; the parser is in commands.cpp.

#include "core/set_list.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kv {
class HistoryStore;
}

namespace kv::tool {

struct Command {
    QString synopsis;    // after "kvtool NAME "
    QString description; // one paragraph
    QList<QCommandLineOption> options;
    int positional = 0; // how many arguments it takes; -1: a word and what it takes
    std::function<int(const QCommandLineParser&, const QStringList&)> action;
    // What is wrong with the options beyond their syntax; "" when nothing.
    std::function<QString(const QCommandLineParser&)> check = {};
    QString argumentWord = QStringLiteral("file argument"); // what they are, in a usage error
    // What is wrong with the arguments as typed (a slot that is none); "" when nothing.
    std::function<QString(const QStringList&)> checkArguments = {};
};
using CommandTable = std::vector<std::pair<QString, Command>>;

// The families, in the order the overview lists them.
CommandTable deviceCommands();     // ports, identify
CommandTable transferCommands();   // get, send, setlist, dsp
CommandTable editCommands();       // rename, move, swap, copy
CommandTable historyCommands();    // history
CommandTable compareCommands();    // diff, dups
CommandTable conversionCommands(); // convert
CommandTable firmwareCommands();   // flash

const QCommandLineOption& portOption();

// A failure said in one line: the tools' notices have line breaks where a window wraps.
QString oneLine(QString text);
// Says why on standard error; the exit status of a failure.
int fail(const QString& reason);

// The first lines of a file, at most what its format can use; nothing, and why, when unreadable.
std::optional<QStringList> readLines(const QString& path, int maxLines, QString* reason);
// A set list file read and checked as Load Set List does.
std::optional<QList<SetListEntry>> loadSetList(const QString& path, QString* reason);

// The history database, opened; says once on standard error when an unreadable one was put
// aside. Nothing, after a reason on standard error, when history is off.
std::unique_ptr<HistoryStore> openHistory();
// The database of this run, opened once: the commands that keep banks call it before they open
// the port, so the database driver is loaded while no port is open (a system's loader has been
// seen to fail at that step with a serial port open), and a history that is off is said before
// the pedal is asked anything.
HistoryStore* runStore();
// Keeps a bank kvtool saw. History that is off costs one line on standard error, once, and never
// the command.
void keepInHistory(const QString& kind, const QString& port, const QStringList& records);
// Writes what keepInHistory took down; the command has let go of the port by then.
void keepPendingHistory();
// Closed before the program's end, while the database driver is still there.
void closeHistory();

} // namespace kv::tool
