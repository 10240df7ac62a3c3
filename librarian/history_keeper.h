#pragma once

#include "core/bank_edit.h"
#include "history/history_store.h"
#include "librarian/compare_window.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace kv {

class Bank;
class HistoryStore;
class HistoryWindow;
class Prompts;
class StatusRow;

// Every bank the librarian sees goes into the history database: what came from the pedal, what
// was loaded, saved and sent, and a bank with changes left when the window closes. Holds the
// store and the History window; when the history cannot keep a bank it turns off, once, and says
// why.
class HistoryKeeper : public QObject {
    Q_OBJECT
  public:
    HistoryKeeper(Bank& bank, Prompts& prompts, StatusRow& status, QWidget* window);
    ~HistoryKeeper() override;

    // Opens the history database right after the window's first frame, or at the history's first
    // use if that comes sooner; where it cannot, the history is off and that is said once the
    // window is up.
    void open();
    bool on();
    // Why the history is off; "" while it is on.
    QString offReason();

    // The USB serial number of the pedal seen at a port ("" for another place).
    std::function<QString(const QString& place)> serialOf;
    // The set list the librarian holds, as a set list file ("" when empty): kept with each bank.
    std::function<QString()> setListText;
    // Makes an edit of the bank (the History window's restores).
    std::function<bool(const BankEdit& edit)> applyEdit;
    // The librarian's Undo (back) and Redo, for the History window's.
    std::function<void(bool back)> stepBank;
    // The librarian's Send Changes, for the History window's Restore and Send Changes; and why
    // no send can start now ("" when one can).
    std::function<void()> sendChanges;
    std::function<QString()> sendRefusal;
    // Another bank for a side of the History window's comparisons.
    std::function<std::optional<CompareWindow::Side>()> chooseCompareSide;

    // Keeps a bank (`kind` a SnapshotKind; `place` the port or the file): queued after the
    // action's own work unless `now`, which may wait up to `lockWaitMs` for another writer.
    void keep(const QString& kind, const QString& place, const QStringList& records,
              bool now = false, int lockWaitMs = 0);

    // A kept snapshot, for a comparison; nothing where there is none or the history is off.
    std::optional<Snapshot> snapshot(qint64 number);
    qint64 newestSnapshot();

    // The History window: opened (or raised) on the bank; none before it is first opened.
    void showWindow();
    HistoryWindow* window() const;

  private:
    void openNow();
    void keepNow(const QString& kind, const QString& place, const QString& serial,
                 const QStringList& records, const QDateTime& at, const QString& setList);
    void turnOff(const QString& why);
    Bank& bank_;
    Prompts& prompts_;
    StatusRow& status_;
    QWidget* owner_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<HistoryStore> retired_; // turned off, kept for whoever reads it
    QPointer<HistoryWindow> window_;
    QTimer idle_; // the log written back once the window has been quiet a moment
    bool openAsked_ = false;
};

} // namespace kv
