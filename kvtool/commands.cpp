#include "kvtool/commands.h"

#include "kvtool/command.h"
#include "kvtool/console.h"

#include "core/trace.h"
#include "core/version.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <vector>

namespace kv::tool {

namespace {

// Every command, in the order the overview lists them.
const CommandTable& commands() {
    static const CommandTable table = [] {
        CommandTable all;
        for (CommandTable (*family)() :
             {deviceCommands, transferCommands, editCommands, historyCommands, compareCommands,
              conversionCommands, firmwareCommands})
            for (auto& entry : family())
                all.push_back(std::move(entry));
        return all;
    }();
    return table;
}

// The candidate a mistyped word most likely meant: the fewest letters to add, drop, change or
// swap with a neighbour, and at most a third of the word's length (at least 1, at most 3); none
// when nothing is that close.
QString nearest(const QString& typed, const QStringList& candidates) {
    // Only the typed word is put in lower case, so candidates are expected in lower case already.
    // Command names are matched by exact case, so MOVE is not found, but it is at distance 0 from
    // move and gets that as its guess.
    const QString word = typed.toLower();
    // Fills a table where at(i, j) is the cost of turning the first i letters of a into the first
    // j letters of b. The last cell is the distance between the whole words.
    const auto distance = [](const QString& a, const QString& b) {
        const auto rows = static_cast<size_t>(a.size()) + 1;
        const auto columns = static_cast<size_t>(b.size()) + 1;
        std::vector<int> d(rows * columns);
        const auto at = [&](size_t i, size_t j) -> int& { return d[i * columns + j]; };
        // Against an empty word the cost is one step a letter, so the first row and column count
        // up from 0.
        for (size_t i = 0; i < rows; ++i)
            at(i, 0) = static_cast<int>(i);
        for (size_t j = 0; j < columns; ++j)
            at(0, j) = static_cast<int>(j);
        for (size_t i = 1; i < rows; ++i)
            for (size_t j = 1; j < columns; ++j) {
                const bool same = a.at(i - 1) == b.at(j - 1);
                at(i, j) = std::min(
                    {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
                // Two neighbouring letters the wrong way round count as one step instead of two.
                // "mvoe" is then 1 from "move", which is within the limit for four letters; at 2
                // it would be refused.
                if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(rows - 1, columns - 1);
    };
    // Two letters give 0, raised to 1; seven give 2; twelve give 4, lowered to 3. Without the
    // upper bound a long word would match names that have little to do with it.
    const int limit = std::clamp(static_cast<int>(word.size()) / 3, 1, 3);
    QString best;
    // Starting one above the limit refuses anything further off. The comparison below is strict,
    // so of two candidates equally near the earlier one wins.
    int bestDistance = limit + 1;
    for (const QString& candidate : candidates) {
        const int d = distance(word, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

QString overview() {
    QString text =
        QStringLiteral("Usage: kvtool [--trace] COMMAND [OPTIONS]\n"
                       "The Kestova pedal's transfers from the command line.\n\nCommands:\n");
    // The trim removes the space that an empty synopsis leaves, as with ports. The indent is added
    // outside it, so it stays.
    for (const auto& [name, command] : commands())
        text += QStringLiteral("  ") +
                QStringLiteral("kvtool %1 %2").arg(name, command.synopsis).trimmed() +
                QLatin1Char('\n');
    text += QStringLiteral(
        "\n'kvtool COMMAND --help' tells more of each. --trace writes the tools' trace lines to "
        "standard error.\nExit status: 0 success, 1 failure, 2 usage error, 130 stopped by "
        "Ctrl+C.");
    return text;
}

QString usage(const QString& name, const Command& command, const QCommandLineParser& parser) {
    QString text = QStringLiteral("Usage: kvtool %1 %2").arg(name, command.synopsis).trimmed() +
                   QLatin1Char('\n') + command.description + QLatin1Char('\n');
    // The parser's help starts with a usage line of its own. Only the part from the "Options:"
    // heading is used, below the synopsis and description from the table; if the heading is not
    // found, that part is left out.
    const QString help = parser.helpText();
    const qsizetype options = help.indexOf(QStringLiteral("Options:"));
    if (options >= 0)
        text += QLatin1Char('\n') + help.mid(options).trimmed();
    return text;
}

} // namespace

namespace {
// The command named, or nothing after saying what was likely meant.
const Command* findCommand(const QString& name) {
    const auto found = std::find_if(commands().cbegin(), commands().cend(),
                                    [&](const auto& c) { return c.first == name; });
    if (found != commands().cend())
        return &found->second;
    QStringList names;
    for (const auto& entry : commands())
        names << entry.first;
    // With no near name the whole list is shown; with one, a single line is enough. Both go to
    // standard error, and run then returns UsageError.
    const QString guess = nearest(name, names);
    if (guess.isEmpty())
        say(QStringLiteral("kvtool: no command '%1'\n").arg(name) + overview());
    else
        say(QStringLiteral("kvtool: no command '%1'; did you mean '%2'? 'kvtool --help' lists "
                           "the commands.")
                .arg(name, guess));
    return nullptr;
}

// An option mistyped: what it likely was; "" when nothing is that close.
QString optionGuess(const Command& command, const QCommandLineOption& help,
                    const QCommandLineParser& parser) {
    // A parse can also fail for another reason, such as an option without its value. No name is
    // unknown then, and run shows the parser's own error text.
    if (parser.unknownOptionNames().isEmpty())
        return QString();
    QStringList known;
    // The help option is added to the parser apart from the command's own, so it is added here
    // too. One-letter names are left out: a mistyped -x is one change from h and would be answered
    // with a guess at it.
    for (const QCommandLineOption& option : command.options + QList{help})
        for (const QString& optionName : option.names())
            if (optionName.size() > 1)
                known << optionName;
    return nearest(parser.unknownOptionNames().constFirst(), known);
}

// A negative number is a value ("move bank.txt -1 5"), which the parser would take for an
// option ("Unknown option '1'") and lose the typed word with it. No option of kvtool's is a
// number, so such a word goes to the parser marked as an argument and comes back as typed; the
// value of an option that takes one ("--mem -1") is left to the option.
const QChar negativeMark(0xE000);

QStringList markNegativeNumbers(const QStringList& args, const Command& command) {
    static const QRegularExpression negative(QStringLiteral("^-\\d+$"));
    const auto takesValue = [&command](const QString& word) {
        if (!word.startsWith(QLatin1Char('-')) || word.contains(QLatin1Char('=')))
            return false;
        const QString name = word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1);
        return std::any_of(command.options.cbegin(), command.options.cend(),
                           [&name](const QCommandLineOption& option) {
                               return !option.valueName().isEmpty() &&
                                      option.names().contains(name);
                           });
    };
    QStringList marked = args;
    for (qsizetype i = 1; i < marked.size(); ++i)
        if (negative.match(marked.at(i)).hasMatch() && !takesValue(marked.at(i - 1)))
            marked[i].prepend(negativeMark);
    return marked;
}

QStringList unmarked(QStringList arguments) {
    for (QString& argument : arguments)
        if (argument.startsWith(negativeMark))
            argument.remove(0, 1);
    return arguments;
}

// What is wrong with the arguments a command was given; "" when nothing.
QString argumentProblem(const QString& name, const Command& command,
                        const QCommandLineParser& parser, const QStringList& arguments) {
    const qsizetype given = arguments.size();
    if (command.positional < 0 && given == 0)
        return QStringLiteral("%1 needs what to do").arg(name);
    if (command.positional >= 0 && given != command.positional)
        return command.positional == 0 ? QStringLiteral("%1 takes no file arguments").arg(name)
                                       : QStringLiteral("%1 takes %2 %3%4")
                                             .arg(name)
                                             .arg(command.positional)
                                             .arg(command.argumentWord)
                                             .arg(command.positional == 1 ? "" : "s");
    // A port in brackets is needed only for some of the arguments: the command says which.
    if (command.synopsis.contains(QLatin1String("--port")) &&
        !command.synopsis.contains(QLatin1String("[--port")) &&
        parser.value(portOption()).isEmpty())
        return QStringLiteral("--port is needed");
    if (command.check)
        if (QString problem = command.check(parser); !problem.isEmpty())
            return problem;
    return command.checkArguments ? command.checkArguments(arguments) : QString();
}

// The words before a command, and a run with none: --trace, help, the version.
std::optional<int> leadingWords(QStringList& args) {
    // --trace counts only as the first word. It is removed so that the command's name comes first
    // in the list, which run relies on.
    if (!args.isEmpty() && args.first() == QLatin1String("--trace")) {
        setTraceTarget(TraceTarget::StandardError);
        args.removeFirst();
    } else {
        setTraceTarget(TraceTarget::Nowhere);
    }
    // A run without a command is a usage error, so its overview goes to standard error with status
    // 2. The same text asked for by --help goes to standard output with status 0.
    if (args.isEmpty()) {
        say(overview());
        return UsageError;
    }
    const QString& name = args.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        print(overview());
        return Success;
    }
    if (name == QLatin1String("--version")) {
        print(QStringLiteral("kvtool ") + suiteVersion);
        return Success;
    }
    return std::nullopt;
}
} // namespace

int run(const QStringList& arguments) {
    QStringList args = arguments.mid(1);
    if (const auto answered = leadingWords(args))
        return *answered;
    const QString name = args.first();
    const Command* command = findCommand(name);
    if (!command)
        return UsageError;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addOptions(command->options);
    QStringList parsed = markNegativeNumbers(args, *command);
    parsed.first() = QStringLiteral("kvtool ") + name; // the parser takes the first as the program
    const bool ok = parser.parse(parsed);
    if (ok && parser.isSet(help)) {
        print(usage(name, *command, parser));
        return Success;
    }
    if (const QString guess = ok ? QString() : optionGuess(*command, help, parser);
        !guess.isEmpty()) {
        say(QStringLiteral("kvtool %1: unknown option '--%2'; did you mean '--%3'? 'kvtool %1 "
                           "--help' tells more.")
                .arg(name, parser.unknownOptionNames().constFirst(), guess));
        return UsageError;
    }
    const QStringList positional = unmarked(parser.positionalArguments());
    const QString problem =
        ok ? argumentProblem(name, *command, parser, positional) : parser.errorText();
    if (!problem.isEmpty()) {
        say(QStringLiteral("kvtool %1: %2\n").arg(name, problem) + usage(name, *command, parser));
        return UsageError;
    }
    catchInterrupt();
    const int status = command->action(parser, positional);
    keepPendingHistory(); // the command's port is closed now
    closeHistory();       // while the application and its database driver are still there
    // Stopped by Ctrl+C: the summary is out; the status says how it ended, as shells expect.
    return status == Failure && interrupted() ? Interrupted : status;
}

bool drawsPages(const QStringList& arguments) {
    const int command = arguments.value(1) == QLatin1String("--trace") ? 2 : 1;
    if (arguments.value(command) != QLatin1String("setlist"))
        return false;
    // As the parser reads options: with one dash or two, the value after it or after "=".
    return std::any_of(arguments.begin(), arguments.end(), [](const QString& a) {
        const QString word = a.startsWith(QLatin1String("--")) ? a.mid(2)
                             : a.startsWith(QLatin1Char('-'))  ? a.mid(1)
                                                               : QString();
        return word == QLatin1String("pdf") || word.startsWith(QLatin1String("pdf="));
    });
}

} // namespace kv::tool
