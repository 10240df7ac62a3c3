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

QString summaryLine(const SnapshotSummary& s) {
    // The zone is looked up once: converting to local time one snapshot at a time read the
    // system's time zone again for each.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(s.number)
        .arg(s.at.toTimeZone(zone).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), s.kind,
             s.place + (s.serial.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.serial)))
        .arg(counted(s.patches, QStringLiteral("patch"), QStringLiteral("patches")));
}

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
    if (what == QLatin1String("path") && !rest.isEmpty())
        return QStringLiteral("nothing more");
    if (what == QLatin1String("list") && !rest.isEmpty())
        return QStringLiteral("only options");
    if (what == QLatin1String("show") && rest.size() != 1)
        return QStringLiteral("a snapshot number");
    if (what == QLatin1String("export") && rest.size() != 2)
        return QStringLiteral("N FILE");
    if (what == QLatin1String("search") && rest.size() != 1)
        return QStringLiteral("one TEXT");
    if (what == QLatin1String("import") && rest.isEmpty())
        return QStringLiteral("one FILE or more");
    return QString();
}

int importFiles(HistoryStore& store, const QStringList& paths) {
    int refused = 0;
    for (const QString& path : paths) {
        QString reason;
        const auto number = store.importFile(path, &reason);
        if (!number) {
            ++refused;
            say(QStringLiteral("kvtool: ") + oneLine(reason));
            continue;
        }
        print(QStringLiteral("Imported %1 as snapshot %2.").arg(path).arg(*number));
    }
    return refused ? Failure : Success;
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
        for (int slot = 0; slot < patchCount; ++slot)
            print(QStringLiteral("%1\t%2").arg(slot).arg(patchName(snapshot->records.at(slot))));
        return Success;
    }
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
    const QString what = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const QStringList known{QStringLiteral("list"),   QStringLiteral("show"),
                            QStringLiteral("export"), QStringLiteral("search"),
                            QStringLiteral("import"), QStringLiteral("path")};
    if (!known.contains(what)) {
        say(QStringLiteral("kvtool history: '%1' is none of list, show, export, search, import, "
                           "path")
                .arg(what));
        return UsageError;
    }
    if (const QString takes = wrongArguments(what, rest); !takes.isEmpty()) {
        say(QStringLiteral("kvtool history %1: takes %2").arg(what, takes));
        return UsageError;
    }
    if (what == QLatin1String("path")) {
        print(HistoryStore::defaultPath());
        return Success;
    }
    const auto store = openHistory();
    if (!store)
        return Failure;
    if (what == QLatin1String("list")) {
        for (const SnapshotSummary& s : store->list(options.value(QStringLiteral("pedal")),
                                                    options.value(QStringLiteral("kind"))))
            print(summaryLine(s));
        return Success;
    }
    if (what == QLatin1String("search")) {
        // Printed as found: a common word is in most of a long history's slots.
        store->forEachHit(rest.at(0), [](const NameHit& hit) {
            print(QStringLiteral("%1\tslot %2\t%3").arg(hit.number).arg(hit.slot).arg(hit.name));
        });
        return Success;
    }
    if (what == QLatin1String("import"))
        return importFiles(*store, rest);
    return oneSnapshot(*store, what, rest);
}

} // namespace

// The history database.
CommandTable historyCommands() {
    return {
        {QStringLiteral("history"),
         {QStringLiteral("list|show N|export N FILE|search TEXT|import FILE...|path"),
          QStringLiteral("The banks the tools have seen, kept in the history database: list "
                         "them (newest first), show one's 128 names, export one as a patch file, "
                         "find a patch name in all of them, import old patch files, or say where "
                         "the database is."),
          {{QStringLiteral("pedal"), QStringLiteral("list: only this pedal's (its serial number)."),
            QStringLiteral("SERIAL")},
           {QStringLiteral("kind"),
            QStringLiteral("list: only this kind (%1).")
                .arg(snapshotKinds().join(QStringLiteral(", "))),
            QStringLiteral("K")}},
          -1,
          historyCommand,
          nullptr,
          QStringLiteral("argument")}},
    };
}

} // namespace kv::tool
