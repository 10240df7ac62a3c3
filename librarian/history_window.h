#pragma once

#include "history/differ_counts.h"
#include "history/history_store.h"
#include "librarian/compare_window.h"
#include "librarian/history_actions.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QTreeView;

namespace kv {

class Bank;
class Prompts;
class SlotComparisonModel;
class SnapshotModel;
struct BankEdit;

// The banks the history keeps: each snapshot with what happened, where, and how far it is from
// the bank now; a snapshot's slots beside the bank's; and the way back, as edits of the bank that
// can be undone. Nothing here sends to the pedal.
class HistoryWindow : public QWidget {
    Q_OBJECT
  public:
    // `apply` makes an edit of the bank as the librarian's own edits are made; false when it was
    // not made (the librarian then says why).
    HistoryWindow(HistoryStore& store, const Bank& bank, Prompts& prompts,
                  std::function<bool(const BankEdit&)> apply, QWidget* parent = nullptr);
    ~HistoryWindow() override;

    QComboBox* placeBox = nullptr; // a pedal or a file, or all
    QComboBox* kindBox = nullptr;  // what happened, or all
    QLineEdit* searchBox = nullptr;
    QTableView* snapshotView = nullptr;
    QLabel* slotsLabel = nullptr;
    QTreeView* slotView = nullptr; // the chosen snapshot's 128 slots beside the bank's
    QPushButton* restoreButton = nullptr;
    QPushButton* restoreSendButton = nullptr; // Restore and Send Changes
    QPushButton* restoreOneButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* nameButton = nullptr;    // Name and Pin…
    QPushButton* compareButton = nullptr; // the chosen snapshot (or two) side by side
    QPushButton* undoButton = nullptr;    // the bank's Undo, as the librarian's (Ctrl+Z)
    QPushButton* redoButton = nullptr;    // Ctrl+Shift+Z, Ctrl+Y
    QPushButton* closeButton = nullptr;
    QLabel* status = nullptr;
    QPushButton* clearFiltersButton = nullptr; // shown while the filters hide what a search found

    // Undo (back) or Redo of the bank as the librarian makes them, its refusals included; none:
    // the window offers neither.
    std::function<void(bool back)> stepBank;
    // The librarian's Send Changes; what its status row says after it. None: the window offers
    // no send.
    std::function<QString()> sendChanges;
    // Why no send can start now (no pedal has identified itself); "" when one can.
    std::function<QString()> sendRefusal;
    // Another bank for a side of a comparison; none: the sides stay as chosen here.
    CompareWindow::SideChooser chooseCompareSide;

    HistoryStore& store() const { return store_; }
    // The snapshots read anew (after a record or an import); the chosen one stays chosen.
    void reload();
    // A snapshot just kept: put on top of the list without reading the list again.
    void added(qint64 number);
    // A snapshot changed in the file (a read-back noted on it, a name): its row read again.
    void noted(qint64 number);
    // No filter, no search, nothing chosen: as the window opens.
    void startAfresh();
    // The snapshot chosen in the list; 0 when none.
    qint64 chosenSnapshot() const;
    void choose(qint64 number);
    // The rows the list shows now, top to bottom.
    int shownCount() const;
    qint64 shownSnapshot(int row) const;

    void restoreClick();
    // Restore, then the librarian's Send Changes: one click from the snapshot to the pedal.
    void restoreAndSendClick();
    void restoreOneClick();
    void exportClick();
    void nameClick();
    void compareClick();
    void undoClick();
    void redoClick();
    // Every pedal and file, every kind: what a search found is all listed.
    void clearFilters();
    // Patch files as old backups, each kept as a snapshot; the status row says what came of
    // each, and a notice names every file refused.
    void importFiles(const QStringList& paths);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void buildFilters();
    void buildViews();
    void buildSnapshotView(QWidget* parent);
    void buildSlotView(QWidget* right);
    void buildButtons();
    // The rows the filters and the search leave; `chosen` stays chosen (by default, the one
    // chosen now).
    void applyFilter(std::optional<qint64> chosen = std::nullopt);
    void filterChanged();
    void search();
    // What the search text finds among the snapshots, worked out again; nothing said.
    void find();
    // What the search found, counted as listed; where the filters hide some, says so.
    void tellSearch();
    void step(bool back);
    void updateUndo();
    void showChosen();
    void refreshDiffering();
    // The chosen snapshot's line above its slots, against the bank now.
    void describeShown();
    // What the search found in a snapshot: "named Before the tour; slot 3 Lead; slot 9 Lead 2".
    QString foundIn(const SnapshotSummary& s) const;
    bool nameHolds(const SnapshotSummary& s) const;
    void updateButtons();
    void say(const QString& text);
    void sayIfAny(const QString& text);
    // The slot chosen in the slot view; -1 when none.
    int chosenSlot() const;
    // The chosen snapshot, read from the file; nothing (and the status says so) when it is gone.
    std::optional<Snapshot> chosen();

    HistoryStore& store_;
    const Bank& bank_;
    Prompts& prompts_;
    HistoryActions actions_;
    std::function<bool(const BankEdit&)> apply_;
    SnapshotModel* model_ = nullptr;
    SlotComparisonModel* slots_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    QTimer* bankTimer_ = nullptr;
    DifferCounts differ_;
    FoundNames found_;     // what the search shown found
    QString searchText_;   // the text of the search shown
    bool sending_ = false; // Restore and Send Changes: its send under way
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
};

} // namespace kv
