// kvtool's comparisons of banks: two banks slot by slot, and the patches of one bank that sound
// the same. A bank is a patch file of either format, the pedal, or a snapshot of the history.

#include "kvtool/command.h"

#include "kvtool/commands.h"
#include "kvtool/console.h"
#include "kvtool/session.h"

#include "core/bank_compare.h"
#include "core/patch_record.h"
#include "core/snapshot_kind.h"
#include "core/wording.h"
#include "history/history_store.h"

namespace kv::tool {

namespace {

const QString pedalWord = QStringLiteral("pedal");

// Where a bank comes from, as typed.
enum class Source { File, Pedal, Snapshot };
Source sourceOf(const QString& typed) {
    if (typed == pedalWord)
        return Source::Pedal;
    return typed.startsWith(QLatin1Char('@')) ? Source::Snapshot : Source::File;
}

// What is wrong with the banks as typed, before anything is read; "" when nothing.
QString sourcesProblem(const QStringList& typed, bool portGiven) {
    for (const QString& source : typed) {
        if (sourceOf(source) == Source::Snapshot) {
            const auto number = parseWholeNumber(source.mid(1));
            if (!number || *number < 1)
                return QStringLiteral("'%1' is not a snapshot: write @ and its number, as "
                                      "'kvtool history list' shows it (@12)")
                    .arg(source);
        }
        if (sourceOf(source) == Source::Pedal && !portGiven)
            return QStringLiteral("reading the pedal needs --port P");
    }
    if (typed.count(pedalWord) > 1)
        return QStringLiteral("the pedal can be read once: compare it with a file or a snapshot");
    return QString();
}

// Says what is wrong with the banks as typed, as a usage error of `command`; false when nothing.
bool refusedSources(const QString& command, const QStringList& typed,
                    const QCommandLineParser& options) {
    const QString problem = sourcesProblem(typed, options.isSet(portOption()));
    if (!problem.isEmpty())
        say(QStringLiteral("kvtool %1: %2").arg(command, problem));
    return !problem.isEmpty();
}

// The 128 records of a bank; nothing, after saying why, when it cannot be had.
std::optional<QStringList> bankFrom(const QString& source, const QCommandLineParser& options) {
    QString reason;
    switch (sourceOf(source)) {
    case Source::Pedal: {
        runStore(); // loaded before the port opens (see runStore)
        Session session;
        if (const auto failure = session.connect(options.value(portOption()))) {
            say(*failure);
            return std::nullopt;
        }
        const auto dump =
            session.fetchWholeDump(QStringLiteral("Reading the pedal"), QString(), &reason);
        if (!dump) {
            say(reason);
            return std::nullopt;
        }
        keepInHistory(SnapshotKind::compare, options.value(portOption()), dump->records.records());
        return dump->records.records();
    }
    case Source::Snapshot: {
        HistoryStore* store = runStore();
        if (!store)
            return std::nullopt; // why is said already
        const qint64 number = parseWholeNumber(source.mid(1)).value_or(0);
        if (auto snapshot = store->snapshot(number))
            return snapshot->records;
        say(QStringLiteral("There is no snapshot %1 (see 'kvtool history list').").arg(number));
        return std::nullopt;
    }
    case Source::File:
        break;
    }
    bool converted = false;
    auto bank = readAnyPatchFile(source, &reason, &converted);
    if (!bank)
        say(reason);
    else if (converted)
        say(QStringLiteral("%1: an old-format patch file, compared as converted.").arg(source));
    return bank;
}

// One line a differing slot: slot, name in A, name in B, the fields that differ.
int diffCommand(const QCommandLineParser& options, const QStringList& typed) {
    if (refusedSources(QStringLiteral("diff"), typed, options))
        return UsageError;
    // As diff does: 0 the same, 1 different, 2 trouble.
    const auto a = bankFrom(typed.at(0), options);
    if (!a)
        return UsageError;
    const auto b = bankFrom(typed.at(1), options);
    if (!b)
        return UsageError;
    const QList<SlotDifference> differing = compareBanks(*a, *b);
    for (const SlotDifference& d : differing)
        print(QStringLiteral("%1\t%2\t%3\t%4")
                  .arg(d.slot)
                  .arg(d.noPatchA ? QStringLiteral("-") : patchName(d.a),
                       d.noPatchB ? QStringLiteral("-") : patchName(d.b), differenceText(d)));
    return differing.isEmpty() ? Success : Failure;
}

// One line a group of patches that sound the same: "slot name" for each, tab apart.
int dupsCommand(const QCommandLineParser& options, const QStringList& typed) {
    if (refusedSources(QStringLiteral("dups"), typed, options))
        return UsageError;
    const auto bank = bankFrom(typed.at(0), options);
    if (!bank)
        return Failure;
    const QList<QList<int>> groups = duplicateSounds(*bank);
    for (const QList<int>& group : groups) {
        QStringList members;
        for (const int slot : group)
            members << QStringLiteral("%1 %2").arg(slot).arg(patchName(bank->at(slot)));
        print(members.join(QLatin1Char('\t')));
    }
    if (groups.isEmpty())
        say(QStringLiteral("No two patches sound the same."));
    return Success;
}

} // namespace

CommandTable compareCommands() {
    const QString banks = QStringLiteral(
        "A bank is a patch file (either format), 'pedal' (read now, with --port), or @N, "
        "snapshot N of the history.");
    return {
        {QStringLiteral("diff"),
         {QStringLiteral("A B [--port P]"),
          QStringLiteral("Compares two banks slot by slot and prints a line for each slot that "
                         "differs: the slot, its name in A, its name in B, and the fields that "
                         "differ (tab apart; '-' for no patch). ") +
              banks +
              QStringLiteral(" Exit status: 0 when they are the same, 1 when they differ, 2 on "
                             "trouble, as diff's."),
          {portOption()},
          2,
          diffCommand,
          {},
          QStringLiteral("bank")}},
        {QStringLiteral("dups"),
         {QStringLiteral("BANK [--port P]"),
          QStringLiteral("Prints each group of patches that sound the same (fields 2 to 6 equal, "
                         "whatever their names), a line a group: slot and name of each, tab "
                         "apart. ") +
              banks,
          {portOption()},
          1,
          dupsCommand,
          {},
          QStringLiteral("bank")}},
    };
}

} // namespace kv::tool
