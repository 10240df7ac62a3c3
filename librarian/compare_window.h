#pragma once

#include "core/bank.h"
#include "core/bank_compare.h"
#include "core/bank_edit.h"
#include "history/history_store.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace kv {

// Two banks side by side, slot by slot: the bank, the pedal as read, a patch file or a kept
// snapshot on either side. Differing slots are marked and counted; the chosen slot's fields are
// shown one under another, those that differ marked. A side's patch can be put in the bank, as
// an edit the librarian's Undo takes back. A side that is the bank follows it.
class CompareWindow : public QWidget {
    Q_OBJECT
  public:
    struct Side {
        QString label;       // "The bank", "bank.txt", "Snapshot 12 (Get from Pedal, ...)"
        QStringList records; // 128, by slot
        bool isBank = false; // the bank itself: read again whenever it changes
    };
    // A kept snapshot as a side: "Snapshot 12 (Get from Pedal, 2026-12-18 14:15)".
    static Side snapshotSide(const SnapshotSummary& summary, const QStringList& records);

    using SideChooser = std::function<std::optional<Side>()>;
    // `chooseSide`, where given, lets the user put another bank on either side (Other A…,
    // Other B…).
    CompareWindow(const Bank& bank, Side a, Side b, std::function<bool(const BankEdit&)> apply,
                  QWidget* parent = nullptr, SideChooser chooseSide = {});

    QLabel* countLabel = nullptr;
    QTableWidget* slotTable = nullptr;  // a row a slot: mark, slot, name in A, name in B
    QTableWidget* fieldTable = nullptr; // the chosen slot's seven fields
    QCheckBox* onlyDiffering = nullptr;
    QPushButton* takeAButton = nullptr; // Put A's Patch in the Bank
    QPushButton* takeBButton = nullptr;
    QPushButton* otherAButton = nullptr; // Other A…: another bank on that side
    QPushButton* otherBButton = nullptr;
    QLabel* resultLabel = nullptr;

    // The slots found to differ, as now shown.
    const QList<SlotDifference>& differing() const { return differing_; }
    int chosenSlot() const;
    void chooseSlot(int slot);

  private:
    void build();
    void buildSides(QVBoxLayout* layout);
    void buildTables(QVBoxLayout* layout);
    void buildButtons(QVBoxLayout* layout);
    void compare();
    void showRows();
    void showFields();
    void take(bool fromA);
    void replaceSide(bool a);
    void showTitle();
    const Bank& bank_;
    Side a_, b_;
    std::function<bool(const BankEdit&)> apply_;
    SideChooser chooseSide_;
    QLabel* sidesLabel_ = nullptr;
    QList<SlotDifference> differing_;
    QList<bool> differs_; // by slot
};

} // namespace kv
