/*
 * Puts a snapshot back into the bank, whole or one patch at a time, writes it to a text file or
 * names it, takes old backup files into the store, and words the outcome of each. Both restores
 * build a BankEdit from the bank's current records and pass it to makeRestore, the one place that
 * calls apply_; the bank is const here, so that callback is the way to change it. Questions go
 * through prompts_, and a cancelled one returns an empty string before anything is changed or
 * written.
 */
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
#include <QFileInfo>

namespace kv {

HistoryActions::HistoryActions(HistoryStore& store, const Bank& bank, Prompts& prompts,
                               std::function<bool(const BankEdit&)> apply)
    : store_(store), bank_(bank), prompts_(prompts), apply_(std::move(apply)) {}

QString HistoryActions::describe(const SnapshotSummary& s) {
    return QStringLiteral("snapshot %1 (%2, %3)")
        .arg(s.number)
        .arg(snapshotKindText(s.kind), s.at.toLocalTime().toString(historyTimeFormat));
}

// The success sentence is built before the edit is tried; makeRestore returns it only once the
// edit was applied, and otherwise gives its own reason.
QString HistoryActions::restore(const Snapshot& s, bool thenSend, bool* made) {
    const BankEdit edit = restoreBank(bank_.records(), s.records, describe(s.summary));
    return makeRestore(
        edit,
        QStringLiteral("Restored snapshot %1 into the bank: %2 changed.")
            .arg(s.summary.number)
            .arg(counted(edit.changed.size(), QStringLiteral("slot"), QStringLiteral("slots"))),
        thenSend, made);
}

QString HistoryActions::makeRestore(const BankEdit& edit, const QString& done, bool thenSend,
                                    bool* made) {
    // Cleared first, so the early return for a refused edit also leaves the caller with false.
    if (made)
        *made = false;
    if (edit.refusal)
        return QStringLiteral("Not restored: %1.").arg(*edit.refusal);
    // Raised only around the call, so code that runs while the bank changes can ask applying() and
    // tell this restore from another edit.
    applying_ = true;
    const bool applied = apply_(edit);
    applying_ = false;
    if (made)
        *made = applied;
    if (!applied)
        return QStringLiteral("Not restored: the bank cannot change while patches come from "
                              "the pedal.");
    if (thenSend)
        return done;
    // The pedal changes only with a send: said each time, with where the send is.
    return done + QStringLiteral(" Nothing was sent to the pedal: it holds what it held until the "
                                 "changes are sent (Send Changes, or Restore and Send Changes). "
                                 "Undo (Ctrl+Z, here or in the librarian) takes it back.");
}

QString HistoryActions::restoreOne(const Snapshot& s, int from) {
    // The range is tested before the record is read, since at() must not be given an index outside
    // the list.
    if (from < 0 || from >= s.records.size() || isPlaceholder(s.records.at(from)))
        return QStringLiteral("Choose a slot of the snapshot that holds a patch.");
    const QString record = s.records.at(from);
    // The slot texts come from the bank, not the snapshot: they show what the restore would
    // overwrite.
    const auto to =
        prompts_.askSlot(QStringLiteral("Restore Patch into Slot"),
                         QStringLiteral("Restore \"%1\" (slot %2 of snapshot %3) into slot:")
                             .arg(patchName(record))
                             .arg(from)
                             .arg(s.summary.number),
                         from, [this](int slot) { return slotHoldsText(bank_.records(), slot); });
    if (!to)
        return QString();
    BankEdit edit = pastePatch(bank_.records(), record, *to);
    // pastePatch is not told of the snapshot, so the edit's description is replaced here with one
    // that names it. A refused edit keeps its own and is turned down in makeRestore.
    if (!edit.refusal)
        edit.what = QStringLiteral("Restore of \"%1\" from snapshot %2 into slot %3")
                        .arg(patchName(record))
                        .arg(s.summary.number)
                        .arg(*to);
    return makeRestore(edit, QStringLiteral("Restored \"%1\" into slot %2 of the bank.")
                                 .arg(patchName(record))
                                 .arg(*to));
}

QString HistoryActions::exportName(const SnapshotSummary& s) {
    QString word;
    // Both tests are needed: isLetterOrNumber alone also accepts letters such as "é". A kind word
    // with nothing left falls back to "snapshot" below. The time stops at the minute, so two
    // snapshots of one kind in the same minute get the same name.
    for (const QChar c : snapshotKindWord(s.kind))
        if (c.isLetterOrNumber() && c.unicode() < 128)
            word += c;
    return QStringLiteral("bank-%1-%2.txt")
        .arg(s.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd-HHmm")),
             word.isEmpty() ? QStringLiteral("snapshot") : word);
}

QString HistoryActions::name(const SnapshotSummary& s) {
    const auto given = prompts_.askText(
        QStringLiteral("Name and Pin Snapshot"),
        QStringLiteral("A name for %1, such as \"Before the tour\".\nA named snapshot is "
                       "pinned to the top of the list and found by the search;\nan empty name "
                       "takes the name away.")
            .arg(describe(s)),
        s.name);
    // No answer means cancelled and changes nothing; an empty answer goes on to the store and
    // takes the name away.
    if (!given)
        return QString();
    QString error;
    if (!store_.setName(s.number, *given, &error))
        return QStringLiteral("Snapshot %1 was not named: %2.").arg(s.number).arg(error);
    // Read back so that the sentence quotes the name the store holds, not the text typed. A
    // snapshot no longer found reads as unnamed.
    const auto now = store_.snapshot(s.number);
    const QString named = now ? now->summary.name : QString();
    return named.isEmpty()
               ? QStringLiteral("Snapshot %1 has no name now, and is not pinned.").arg(s.number)
               : QStringLiteral("Snapshot %1 is named \"%2\" and pinned to the top "
                                "of the list.")
                     .arg(s.number)
                     .arg(named);
}

QString HistoryActions::exportSnapshot(const Snapshot& s) {
    const auto path = chooseSaveFile(prompts_, textFileFilter, exportName(s.summary));
    if (!path)
        return QString();
    // A failed write returns the same empty string as a cancelled choice, so the caller cannot
    // tell the two apart by it.
    if (!writeTextFileOrTell(prompts_, *path, formatPatchFile(s.records),
                             QStringLiteral("The snapshot")))
        return QString();
    return QStringLiteral("Exported snapshot %1 to %2.")
        .arg(s.summary.number)
        .arg(QDir::toNativeSeparators(*path));
}

// Each path ends in exactly one of refused, already or numbers, and a refused file does not stop
// those after it.
HistoryActions::Imported HistoryActions::importFiles(const QStringList& paths) {
    Imported result;
    QStringList notes;
    for (const QString& path : paths) {
        QString reason;
        HistoryStore::ImportNote note;
        const auto number = store_.importFile(path, &reason, &note);
        if (!number) {
            result.refused << reason;
            continue;
        }
        const QString file = QFileInfo(path).fileName();
        const QString converted =
            note.converted ? QStringLiteral(", converted from the old format") : QString();
        if (note.already) {
            result.already << *number;
            notes << QStringLiteral("%1 is already kept as snapshot %2%3.")
                         .arg(file)
                         .arg(*number)
                         .arg(converted);
            continue;
        }
        result.numbers << *number;
        if (note.converted)
            notes << QStringLiteral("%1 was converted from the old format, as the converter "
                                    "converts it (snapshot %2).")
                         .arg(file)
                         .arg(*number);
    }
    QStringList numbers;
    for (const qint64 n : std::as_const(result.numbers))
        numbers << QString::number(n);
    // With three files, one new as snapshot 12, one already kept as 5 and one refused, this counts
    // 1 of 3 and names snapshot 12; the note about 5 is appended below. The refused file shows
    // only in the total here, its reason being in refused.
    result.status =
        !result.numbers.isEmpty()
            ? QStringLiteral("Imported %1 of %2 as %3 %4.")
                  .arg(result.numbers.size())
                  .arg(counted(paths.size(), QStringLiteral("file"), QStringLiteral("files")),
                       result.numbers.size() == 1 ? QStringLiteral("snapshot")
                                                  : QStringLiteral("snapshots"),
                       numbers.join(QStringLiteral(", ")))
        : !result.already.isEmpty() ? QStringLiteral("Nothing new was imported.")
                                    : QStringLiteral("Nothing was imported.");
    if (!notes.isEmpty())
        result.status += QLatin1Char(' ') + notes.join(QLatin1Char(' '));
    return result;
}

} // namespace kv
