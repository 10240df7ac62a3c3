// kvtool's history command: the banks the tools have seen.

#include "kvtool/command.h"

#include "kvtool/commands.h"
#include "kvtool/console.h"
#include "kvtool/session.h"

#include "core/avrdude_run.h"
#include "core/bank.h"
#include "core/dsp_upload.h"
#include "core/firmware_image.h"
#include "core/paced_sender.h"
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"
#include "core/port_list.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/version.h"
#include "core/wording.h"
#include "history/history_store.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

namespace kv::tool {

namespace {

// Answers the history command out of the database of saved banks. The table at the end leads into
// historyCommand, which checks the subcommand, what follows it and --kind before anything is
// opened, answers path with no store at all, and otherwise opens one store and passes it by
// reference to the helper concerned. The helpers index their arguments without looking at how many
// there are, so wrongArguments must have passed them first. Each helper says its own result or
// refusal, and what it returns is the exit code.
QString summaryLine(const SnapshotSummary& s) {
    // The zone is looked up once: converting to local time one snapshot at a time read the
    // system's time zone again for each.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    // The serial is added to the place only when there is one, so a snapshot without it shows no
    // empty brackets and the field count stays at five.
    QString line =
        QStringLiteral("%1\t%2\t%3\t%4\t%5")
            .arg(s.number)
            .arg(s.at.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), s.kind,
                 s.place + (s.serial.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.serial)))
            .arg(counted(s.patches, QStringLiteral("patch"), QStringLiteral("patches")));
    // What a script reads stays in its five fields; a name and a read-back follow them.
    if (s.readBack.isValid())
        line += QStringLiteral("\tread back ") +
                s.readBack.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // Either part after the five fields can be missing: the name is the sixth field without a
    // read-back and the seventh with one. The words "read back" and "named" tell them apart, not
    // the position.
    if (s.pinned())
        line += QStringLiteral("\tnamed \"%1\"").arg(s.name);
    return line;
}

// The kinds --kind takes, in kvtool's words and the window's.
QString kindWords() {
    // Built from snapshotKinds() on each call, so the complaint about a wrong --kind and the
    // option's help text name the same kinds, with no second list to keep in step.
    QStringList words;
    for (const QString& kind : snapshotKinds())
        words << QStringLiteral("%1 (\"%2\")").arg(kind, snapshotKindText(kind));
    return words.join(QStringLiteral(", "));
}

// Reads a snapshot number typed by the user. "12" gives 12; "0", "-3", "12a", an empty text and a
// number too big for 64 bits give nothing. *reason is written only on a refusal and is not tested
// for null, so the caller has to pass a real string.
std::optional<qint64> snapshotNumber(const QString& text, QString* reason) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number <= 0) {
        *reason =
            QStringLiteral("'%1' is not a snapshot number (see 'kvtool history list')").arg(text);
        return std::nullopt;
    }
    return number;
}

// What `what` takes after it, when `rest` is not that; "" when it is.
QString wrongArguments(const QString& what, const QStringList& rest) {
    // These tests guard the indexes used later: show reads rest.at(0), export and name read
    // rest.at(1) too, and QStringList::at needs the element to exist.
    if (what == QLatin1String("path") && !rest.isEmpty())
        return QStringLiteral("nothing more");
    if (what == QLatin1String("list") && !rest.isEmpty())
        return QStringLiteral("only options");
    if (what == QLatin1String("show") && rest.size() != 1)
        return QStringLiteral("a snapshot number");
    if (what == QLatin1String("export") && rest.size() != 2)
        return QStringLiteral("N FILE");
    // Spaces alone count as empty, but the trimmed text is used for this test only: the store is
    // given the text with its spaces.
    if (what == QLatin1String("search") && (rest.size() != 1 || rest.at(0).trimmed().isEmpty()))
        return QStringLiteral("one TEXT, not empty");
    // Only the count is tested, since an empty TEXT is meaningful here: name 5 "" has two elements
    // and passes.
    if (what == QLatin1String("name") && rest.size() != 2)
        return QStringLiteral("N TEXT (\"\" takes the name away)");
    if (what == QLatin1String("import") && rest.isEmpty())
        return QStringLiteral("one FILE or more");
    // A word tested nowhere above also ends here as correct, so a new subcommand with rules for
    // its arguments needs a test here as well as its place in `known`.
    return QString();
}

// Goes on to the next path after a refusal: with one bad file among five, the other four are still
// handled and the exit code is Failure. A file that was already kept does not count as refused.
int importFiles(HistoryStore& store, const QStringList& paths) {
    int refused = 0;
    for (const QString& path : paths) {
        QString reason;
        // Fresh for each file, so that one file's "already" or "converted" cannot show up in the
        // next one's message.
        HistoryStore::ImportNote note;
        const auto number = store.importFile(path, &reason, &note);
        if (!number) {
            ++refused;
            say(QStringLiteral("kvtool: ") + oneLine(reason));
            continue;
        }
        const QString converted =
            note.converted ? QStringLiteral(", converted from the old format") : QString();
        print(note.already
                  ? QStringLiteral("%1 is already kept as snapshot %2%3; nothing was added.")
                        .arg(path)
                        .arg(*number)
                        .arg(converted)
                  : QStringLiteral("Imported %1 as snapshot %2%3.")
                        .arg(path)
                        .arg(*number)
                        .arg(converted));
    }
    return refused ? Failure : Success;
}

// name N TEXT.
int nameSnapshot(HistoryStore& store, const QStringList& rest) {
    QString reason;
    const auto number = snapshotNumber(rest.at(0), &reason);
    if (!number)
        return fail(reason);
    // Looked up before the naming, so an unknown number gets the same sentence here as from show
    // and export.
    if (!store.snapshot(*number))
        return fail(
            QStringLiteral("There is no snapshot %1 (see 'kvtool history list').").arg(*number));
    if (!store.setName(*number, rest.at(1), &reason))
        return fail(QStringLiteral("Snapshot %1 was not named: %2").arg(*number).arg(reason));
    // Read again from the store, so the message follows the name as it was kept, not the argument
    // as typed.
    const QString name = store.snapshot(*number)->summary.name;
    print(name.isEmpty()
              ? QStringLiteral("Snapshot %1 has no name now.").arg(*number)
              : QStringLiteral("Snapshot %1 is named \"%2\" and pinned.").arg(*number).arg(name));
    return Success;
}

// show N, export N FILE.
int oneSnapshot(HistoryStore& store, const QString& what, const QStringList& rest) {
    QString reason;
    const auto number = snapshotNumber(rest.at(0), &reason);
    if (!number)
        return fail(reason);
    const auto snapshot = store.snapshot(*number);
    if (!snapshot)
        return fail(
            QStringLiteral("There is no snapshot %1 (see 'kvtool history list').").arg(*number));
    if (what == QLatin1String("show")) {
        print(summaryLine(snapshot->summary));
        // Slots are numbered from 0, so the last line is patchCount - 1.
        for (int slot = 0; slot < patchCount; ++slot)
            print(QStringLiteral("%1\t%2").arg(slot).arg(patchName(snapshot->records.at(slot))));
        return Success;
    }
    // Asked before any writing, so a refused target is left as it was.
    if (const auto refused = refusedTarget(rest.at(1)))
        return fail(
            QStringLiteral("The patches could not be saved to %1: %2").arg(rest.at(1), *refused));
    QString error;
    if (!writeTextFile(rest.at(1), formatPatchFile(snapshot->records), &error))
        return fail(
            QStringLiteral("The patches could not be saved to %1: %2").arg(rest.at(1), error));
    print(QStringLiteral("Exported snapshot %1 to %2.").arg(*number).arg(rest.at(1)));
    return Success;
}

int historyCommand(const QCommandLineParser& options, const QStringList& arguments) {
    // value(0) gives an empty string when no subcommand was typed, which is in no list and so ends
    // in the usage message below.
    const QString what = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const QStringList known{QStringLiteral("list"),   QStringLiteral("show"),
                            QStringLiteral("export"), QStringLiteral("search"),
                            QStringLiteral("import"), QStringLiteral("name"),
                            QStringLiteral("path")};
    if (!known.contains(what)) {
        say(QStringLiteral("kvtool history: '%1' is none of list, show, export, search, import, "
                           "name, path")
                .arg(what));
        return UsageError;
    }
    if (const QString takes = wrongArguments(what, rest); !takes.isEmpty()) {
        say(QStringLiteral("kvtool history %1: takes %2").arg(what, takes));
        return UsageError;
    }
    const QString kindGiven = options.value(QStringLiteral("kind"));
    const auto kind = snapshotKindNamed(kindGiven);
    // An absent --kind and an empty one both pass as no filter. The test stands ahead of every
    // subcommand, so path with an unknown kind ends in UsageError too.
    if (!kindGiven.isEmpty() && !kind) {
        say(QStringLiteral("kvtool history: --kind '%1' is no kind; it takes one of %2")
                .arg(kindGiven, kindWords()));
        return UsageError;
    }
    // Answered before openHistory(), so the place can be told even when the database cannot be
    // opened.
    if (what == QLatin1String("path")) {
        print(HistoryStore::defaultPath());
        return Success;
    }
    const auto store = openHistory();
    if (!store)
        return Failure;
    if (what == QLatin1String("list")) {
        for (const SnapshotSummary& s :
             store->list(options.value(QStringLiteral("pedal")), kind.value_or(QString())))
            print(summaryLine(s));
        return Success;
    }
    if (what == QLatin1String("search")) {
        // The snapshots named with it first: there are few.
        for (const auto& [number, name] : store->namedWith(rest.at(0)))
            print(QStringLiteral("%1\tnamed\t%2").arg(number).arg(name));
        // Printed as found: a common word is in most of a long history's slots.
        store->forEachHit(rest.at(0), [](const NameHit& hit) {
            print(QStringLiteral("%1\tslot %2\t%3").arg(hit.number).arg(hit.slot).arg(hit.name));
        });
        // Finding nothing prints nothing and is still Success.
        return Success;
    }
    if (what == QLatin1String("import"))
        return importFiles(*store, rest);
    if (what == QLatin1String("name"))
        return nameSnapshot(*store, rest);
    // Only show and export are left: `known` let no other word through, and the rest returned
    // above.
    return oneSnapshot(*store, what, rest);
}

} // namespace

// The history database.
CommandTable historyCommands() {
    return {
        {QStringLiteral("history"),
         {QStringLiteral("list|show N|export N FILE|search TEXT|import FILE...|name N TEXT|path"),
          QStringLiteral("The banks the tools have seen, kept in the history database: list "
                         "them (newest first), show one's 128 names, export one as a patch file, "
                         "find a patch or snapshot name in all of them, import old patch files "
                         "(old-format ones converted), name a snapshot (pinning it in the "
                         "History window), or say where the database is."),
          {{QStringLiteral("pedal"), QStringLiteral("list: only this pedal's (its serial number)."),
            QStringLiteral("SERIAL")},
           {QStringLiteral("kind"),
            QStringLiteral("list: only this kind, in kvtool's word or the History window's, any "
                           "case: %1.")
                .arg(kindWords()),
            QStringLiteral("K")}},
          -1,
          historyCommand,
          nullptr,
          QStringLiteral("argument")}},
    };
}

} // namespace kv::tool
