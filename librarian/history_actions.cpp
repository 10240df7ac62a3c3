#include "librarian/history_actions.h"

#include "common/prompts.h"
#include "core/bank.h"
#include "core/bank_edit.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "core/wording.h"
#include "librarian/history_models.h"

#include <QDir>

namespace kv {

HistoryActions::HistoryActions(HistoryStore& store, const Bank& bank, Prompts& prompts,
                               std::function<bool(const BankEdit&)> apply)
    : store_(store), bank_(bank), prompts_(prompts), apply_(std::move(apply)) {}

QString HistoryActions::describe(const SnapshotSummary& s) {
    return QStringLiteral("snapshot %1 (%2, %3)")
        .arg(s.number)
        .arg(snapshotKindText(s.kind), s.at.toLocalTime().toString(historyTimeFormat));
}

QString HistoryActions::restore(const Snapshot& s) {
    const BankEdit edit = restoreBank(bank_.records(), s.records, describe(s.summary));
    return makeRestore(edit, QStringLiteral("Restored snapshot %1 into the bank: %2 changed.")
                                 .arg(s.summary.number)
                                 .arg(counted(edit.changed.size(), QStringLiteral("slot"),
                                              QStringLiteral("slots"))));
}

QString HistoryActions::makeRestore(const BankEdit& edit, const QString& done) {
    if (edit.refusal)
        return QStringLiteral("Not restored: %1.").arg(*edit.refusal);
    applying_ = true;
    const bool made = apply_(edit);
    applying_ = false;
    return made ? done + QStringLiteral(" Undo in the librarian takes it back. Nothing was sent "
                                        "to the pedal.")
                : QStringLiteral("Not restored: the bank cannot change while patches come from "
                                 "the pedal.");
}

QString HistoryActions::restoreOne(const Snapshot& s, int from) {
    if (from < 0 || from >= s.records.size() || isPlaceholder(s.records.at(from)))
        return QStringLiteral("Choose a slot of the snapshot that holds a patch.");
    const QString record = s.records.at(from);
    const auto to =
        prompts_.askNumber(QStringLiteral("Restore Patch into Slot"),
                           QStringLiteral("Restore \"%1\" (slot %2 of snapshot %3) into slot:")
                               .arg(patchName(record))
                               .arg(from)
                               .arg(s.summary.number),
                           from, 0, patchCount - 1);
    if (!to)
        return QString();
    BankEdit edit = pastePatch(bank_.records(), record, *to);
    if (!edit.refusal)
        edit.what = QStringLiteral("Restore of \"%1\" from snapshot %2 into slot %3")
                        .arg(patchName(record))
                        .arg(s.summary.number)
                        .arg(*to);
    return makeRestore(edit, QStringLiteral("Restored \"%1\" into slot %2 of the bank.")
                                 .arg(patchName(record))
                                 .arg(*to));
}

QString HistoryActions::exportSnapshot(const Snapshot& s) {
    const auto path = chooseSaveFile(prompts_, textFileFilter);
    if (!path)
        return QString();
    if (!writeTextFileOrTell(prompts_, *path, formatPatchFile(s.records),
                             QStringLiteral("The snapshot")))
        return QString();
    return QStringLiteral("Exported snapshot %1 to %2.")
        .arg(s.summary.number)
        .arg(QDir::toNativeSeparators(*path));
}

HistoryActions::Imported HistoryActions::importFiles(const QStringList& paths) {
    Imported result;
    for (const QString& path : paths) {
        QString reason;
        if (const auto number = store_.importFile(path, &reason))
            result.numbers << *number;
        else
            result.refused << reason;
    }
    QStringList numbers;
    for (const qint64 n : std::as_const(result.numbers))
        numbers << QString::number(n);
    result.status =
        result.numbers.isEmpty()
            ? QStringLiteral("Nothing was imported.")
            : QStringLiteral("Imported %1 of %2 as %3 %4.")
                  .arg(result.numbers.size())
                  .arg(counted(paths.size(), QStringLiteral("file"), QStringLiteral("files")),
                       result.numbers.size() == 1 ? QStringLiteral("snapshot")
                                                  : QStringLiteral("snapshots"),
                       numbers.join(QStringLiteral(", ")));
    return result;
}

} // namespace kv
