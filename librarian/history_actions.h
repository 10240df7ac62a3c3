#pragma once

#include "history/history_store.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace kv {

class Bank;
class Prompts;
struct BankEdit;

// What the History window does with a snapshot, apart from how it shows it: Restore, Restore
// Patch into Slot and Export, and old backups imported. Each returns what the window's status
// row says of it ("" when the user cancelled). A restore is an edit of the bank that Undo takes
// back; nothing here sends to the pedal.
class HistoryActions {
  public:
    // `apply` makes an edit of the bank as the librarian's own edits are made; false when it was
    // not made.
    HistoryActions(HistoryStore& store, const Bank& bank, Prompts& prompts,
                   std::function<bool(const BankEdit&)> apply);

    // With `thenSend`, the words leave out that nothing was sent: a send follows. `made` says
    // whether the bank changed.
    QString restore(const Snapshot& snapshot, bool thenSend = false, bool* made = nullptr);
    // The patch of slot `from` into a slot the user chooses.
    QString restoreOne(const Snapshot& snapshot, int from);
    QString exportSnapshot(const Snapshot& snapshot);
    // Names the snapshot (pinning it), or takes its name away, as the user answers.
    QString name(const SnapshotSummary& snapshot);

    struct Imported {
        QList<qint64> numbers; // the snapshots made, in the files' order
        QList<qint64> already; // those the history held from the same file before
        QString status;
        QStringList refused; // each file refused, and why
    };
    Imported importFiles(const QStringList& paths);

    // The name Export… offers: the snapshot's local time and its kind in a word,
    // "bank-2026-12-18-1415-get.txt".
    static QString exportName(const SnapshotSummary& s);

    // A restore of this window is being made (the bank changes under it).
    bool applying() const { return applying_; }

    // "snapshot 12 (Get from Pedal, 2026-12-18 14:15:00)"
    static QString describe(const SnapshotSummary& s);

  private:
    QString makeRestore(const BankEdit& edit, const QString& done, bool thenSend = false,
                        bool* made = nullptr);
    HistoryStore& store_;
    const Bank& bank_;
    Prompts& prompts_;
    std::function<bool(const BankEdit&)> apply_;
    bool applying_ = false;
};

} // namespace kv
