/*
 * Compares two sets of patch records and lets a patch from either be put in the bank. compare() is
 * the centre: it refreshes any side that is the bank, finds the differing slots, refills the slot
 * table and ends by showing the chosen slot's fields. Choosing another row redraws only the
 * fields, and the check box only hides rows. Edits are not made here but handed to the callback
 * given at construction, whose answer decides the message shown.
 */
#include "librarian/compare_window.h"

#include "core/guard.h"
#include "core/patch_record.h"
#include "core/trace.h"
#include "core/wording.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kv {

namespace {
// Marked rows: a light amber under black text, bold, with a mark of their own for those who do
// not tell colours apart.
const QColor differsColour(255, 236, 179);
const QString differsMark = QStringLiteral("\u2260");

// Makes a fresh item for each call; the table's setItem() takes ownership and deletes the item it
// replaces, so refilling a table leaks nothing.
QTableWidgetItem* cell(const QString& text, bool marked) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (marked) {
        item->setBackground(differsColour);
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    return item;
}

// Starts with no rows, so the caller sets the row count before filling it. One whole row is
// selected at a time, which lets the current row stand for the choice.
QTableWidget* table(int columns, const QStringList& headers, QWidget* parent) {
    auto* t = new QTableWidget(0, columns, parent);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

QString shownName(const QString& record) {
    return isPlaceholder(record) ? QStringLiteral("(no patch)") : patchName(record);
}
} // namespace

// The records are those passed in and isBank is false, so compare() never overwrites them with the
// bank's. The time is shown in the user's own zone, and a pinned snapshot has its name added in
// quotes.
CompareWindow::Side CompareWindow::snapshotSide(const SnapshotSummary& summary,
                                                const QStringList& records) {
    QString label = QStringLiteral("Snapshot %1 (%2, %3)")
                        .arg(summary.number)
                        .arg(snapshotKindText(summary.kind),
                             summary.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    if (summary.pinned())
        label += QStringLiteral(" “%1”").arg(summary.name);
    return {label, records, false};
}

// The bank is held by reference and must outlive the window. The window deletes itself when
// closed, so it has to be made with new and no plain pointer to it may be used after that.
CompareWindow::CompareWindow(const Bank& bank, Side a, Side b,
                             std::function<bool(const BankEdit&)> apply, QWidget* parent,
                             SideChooser chooseSide)
    : QWidget(parent, Qt::Window), bank_(bank), a_(std::move(a)), b_(std::move(b)),
      apply_(std::move(apply)), chooseSide_(std::move(chooseSide)) {
    setAttribute(Qt::WA_DeleteOnClose);
    // The widgets must exist before the title and the comparison are written into them.
    build();
    showTitle();
    compare();
    // A side that is the bank needs its records read again and the whole comparison redone. With
    // two fixed sides the differences cannot have moved, and only the fields and the two buttons
    // are refreshed.
    connectGuarded(&bank_, &Bank::changed, this, "compare follows the bank", [this] {
        if (a_.isBank || b_.isBank)
            compare();
        else
            showFields(); // what the bank holds decides what can be put in it
    });
    resize(720, 600);
}

void CompareWindow::build() {
    auto* layout = new QVBoxLayout(this);
    buildSides(layout);
    buildTables(layout);
    buildButtons(layout);
}

void CompareWindow::buildSides(QVBoxLayout* layout) {
    auto* top = new QHBoxLayout;
    sidesLabel_ = new QLabel(this);
    sidesLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(sidesLabel_, 1);
    otherAButton = new QPushButton(QStringLiteral("Other A…"), this);
    otherBButton = new QPushButton(QStringLiteral("Other B…"), this);
    for (QPushButton* button : {otherAButton, otherBButton}) {
        button->setToolTip(QStringLiteral("Puts another bank on this side: the bank, a patch "
                                          "file, the pedal read now or a snapshot."));
        // Without a chooser the buttons are still made, so the public pointers are set, but they
        // stay hidden.
        button->setVisible(static_cast<bool>(chooseSide_));
        top->addWidget(button, 0, Qt::AlignTop);
    }
    layout->addLayout(top);
    connectGuarded(otherAButton, &QPushButton::clicked, this, "other A",
                   [this] { replaceSide(true); });
    connectGuarded(otherBButton, &QPushButton::clicked, this, "other B",
                   [this] { replaceSide(false); });
}

void CompareWindow::buildTables(QVBoxLayout* layout) {
    countLabel = new QLabel(this);
    countLabel->setObjectName(QStringLiteral("compareCount"));
    countLabel->setWordWrap(true);
    layout->addWidget(countLabel);
    onlyDiffering = new QCheckBox(QStringLiteral("Only the slots that differ"), this);
    layout->addWidget(onlyDiffering, 0, Qt::AlignLeft); // no dead stretch that a click misses
    connectGuarded(onlyDiffering, &QCheckBox::toggled, this, "only differing",
                   [this] { showRows(); });
    slotTable = table(
        4, {QString(), QStringLiteral("Slot"), QStringLiteral("A"), QStringLiteral("B")}, this);
    slotTable->setObjectName(QStringLiteral("compareSlots"));
    // One row for each slot, with row number and slot number the same. Rows are hidden but never
    // removed or sorted, and chosenSlot(), showRows() and take() rely on that.
    slotTable->setRowCount(patchCount);
    // The two sides as wide as each other.
    slotTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    slotTable->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    layout->addWidget(slotTable, 3);
    connectGuarded(slotTable, &QTableWidget::currentCellChanged, this, "compare slot",
                   [this] { showFields(); });
    fieldTable =
        table(3, {QStringLiteral("Field"), QStringLiteral("A"), QStringLiteral("B")}, this);
    fieldTable->setObjectName(QStringLiteral("compareFields"));
    fieldTable->setRowCount(static_cast<int>(patchFieldNames.size()));
    fieldTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    fieldTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Every field in sight, with no scrolling.
    fieldTable->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Header, rows and both frame edges added up: a header of 24, 7 rows of 30 and a frame of 1
    // give 24 + 210 + 2 = 236. The row count must be set before this, or the height would leave
    // the rows out.
    fieldTable->setFixedHeight(fieldTable->horizontalHeader()->sizeHint().height() +
                               fieldTable->rowCount() *
                                   fieldTable->verticalHeader()->defaultSectionSize() +
                               2 * fieldTable->frameWidth());
    layout->addWidget(fieldTable);
}

void CompareWindow::buildButtons(QVBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    takeAButton = new QPushButton(QStringLiteral("Put A's Patch in the Bank"), this);
    takeBButton = new QPushButton(QStringLiteral("Put B's Patch in the Bank"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(takeAButton);
    buttons->addWidget(takeBButton);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resultLabel = new QLabel(this);
    resultLabel->setWordWrap(true);
    layout->addWidget(resultLabel);
    connectGuarded(takeAButton, &QPushButton::clicked, this, "take A", [this] { take(true); });
    connectGuarded(takeBButton, &QPushButton::clicked, this, "take B", [this] { take(false); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
}

// Both labels go in through one arg() call, so a label that itself holds "%2" is not filled in by
// mistake.
void CompareWindow::showTitle() {
    setWindowTitle(QStringLiteral("Compare: %1 and %2").arg(a_.label, b_.label));
    sidesLabel_->setText(QStringLiteral("A: %1\nB: %2").arg(a_.label, b_.label));
}

// Nothing changes when the chooser gives no side back. Otherwise the last result message is
// cleared, as it spoke of the side now replaced, and the comparison is run anew.
void CompareWindow::replaceSide(bool a) {
    if (!chooseSide_)
        return;
    auto side = chooseSide_();
    if (!side)
        return;
    (a ? a_ : b_) = std::move(*side);
    resultLabel->clear();
    showTitle();
    compare();
}

// Rebuilds all that depends on the records. Sides that are the bank are read first, since the
// differences are worked out from the two record lists.
void CompareWindow::compare() {
    if (a_.isBank)
        a_.records = bank_.records();
    if (b_.isBank)
        b_.records = bank_.records();
    differing_ = compareBanks(a_.records, b_.records);
    // The same result as a flag for each slot, so that marking and hiding rows need no search of
    // the list.
    differs_ = QList<bool>(patchCount, false);
    QStringList numbers;
    for (const SlotDifference& d : std::as_const(differing_)) {
        differs_[d.slot] = true;
        numbers << QString::number(d.slot);
    }
    // With slots 3 and 17 differing out of 128 this reads "2 of 128 slots differ: 3, 17."; with
    // one slot the verb becomes "differs".
    countLabel->setText(differing_.isEmpty()
                            ? QStringLiteral("The two hold the same patches in every slot.")
                            : QStringLiteral("%1 of %2 slots %3: %4.")
                                  .arg(differing_.size())
                                  .arg(patchCount)
                                  .arg(differing_.size() == 1 ? QStringLiteral("differs")
                                                              : QStringLiteral("differ"),
                                       numbers.join(QStringLiteral(", "))));
    // The user's choice is kept over a refill. It is -1 the first time, when the first differing
    // slot is chosen instead, or slot 0 where none differs.
    const int keep = chosenSlot();
    for (int slot = 0; slot < patchCount; ++slot) {
        const bool marked = differs_.at(slot);
        slotTable->setItem(slot, 0, cell(marked ? differsMark : QString(), marked));
        slotTable->setItem(slot, 1, cell(QString::number(slot), marked));
        slotTable->setItem(slot, 2, cell(shownName(a_.records.value(slot)), marked));
        slotTable->setItem(slot, 3, cell(shownName(b_.records.value(slot)), marked));
    }
    slotTable->resizeColumnToContents(0);
    slotTable->resizeColumnToContents(1);
    // Comes after differs_ is rebuilt, so that the check box hides rows by the new result.
    showRows();
    chooseSlot(keep >= 0 ? keep : differing_.isEmpty() ? 0 : differing_.first().slot);
}

void CompareWindow::showRows() {
    const bool only = onlyDiffering->isChecked();
    // Slots that no longer differ are hidden and those that now do are shown again, as every row
    // is set each time.
    for (int slot = 0; slot < patchCount; ++slot)
        slotTable->setRowHidden(slot, only && !differs_.value(slot));
}

// The current row is the slot; -1 where no row is current.
int CompareWindow::chosenSlot() const {
    return slotTable->currentRow();
}

void CompareWindow::chooseSlot(int slot) {
    slotTable->setCurrentCell(slot, 1);
    slotTable->scrollToItem(slotTable->item(slot, 1));
    // Called directly because setting the cell that is already current emits no signal, and its
    // fields may have changed all the same.
    showFields();
}

// Fills the field table and sets the two buttons for the chosen slot. With no slot chosen, value()
// falls back to the placeholder record on both sides instead of reading out of range.
void CompareWindow::showFields() {
    const int slot = chosenSlot();
    const QStringList fa = patchFields(a_.records.value(slot, placeholderRecord));
    const QStringList fb = patchFields(b_.records.value(slot, placeholderRecord));
    const bool noA = isPlaceholder(a_.records.value(slot, placeholderRecord));
    const bool noB = isPlaceholder(b_.records.value(slot, placeholderRecord));
    // A side without a patch says so in the first row and leaves the rest blank, rather than
    // showing the placeholder's own fields.
    for (int f = 0; f < patchFieldNames.size(); ++f) {
        const QString va = noA ? (f == 0 ? QStringLiteral("(no patch)") : QString()) : fa.value(f);
        const QString vb = noB ? (f == 0 ? QStringLiteral("(no patch)") : QString()) : fb.value(f);
        // Only a slot found to differ has marked fields. Where just one side holds a patch every
        // field is marked, even one that is blank on both; where both do, only the fields whose
        // texts differ are.
        const bool marked = slot >= 0 && differs_.value(slot) && (noA != noB || va != vb);
        fieldTable->setItem(f, 0, cell(patchFieldNames.at(f), marked));
        fieldTable->setItem(f, 1, cell(va, marked));
        fieldTable->setItem(f, 2, cell(vb, marked));
    }
    fieldTable->resizeColumnToContents(0);
    // A side's patch can go in the bank where the paste would change it; the edit's own
    // refusal says why not.
    const auto offer = [&](QPushButton* button, const Side& side, bool none) {
        // The first reason that applies is the one shown. The paste is tried last, when the slot
        // is known to be one that at() can read, and only its refusal is used: nothing is applied
        // here.
        const auto refusal =
            side.isBank ? std::optional<QString>(QStringLiteral("This side is the bank."))
            : none ? std::optional<QString>(QStringLiteral("This side holds no patch in the slot."))
            : slot < 0 ? std::optional<QString>(QStringLiteral("Choose a slot first."))
                       : pastePatch(bank_.records(), side.records.at(slot), slot).refusal;
        button->setEnabled(!refusal);
        button->setToolTip(refusal ? *refusal
                                   : QStringLiteral("The chosen slot's patch from this side goes "
                                                    "in the same slot of the bank; Undo (Ctrl+Z) "
                                                    "in the librarian takes it back. The pedal "
                                                    "is not changed until a send."));
    };
    offer(takeAButton, a_, noA);
    offer(takeBButton, b_, noB);
}

// The paste is built again from the bank as it stands at the click, not kept from the time the
// button was enabled. A side that is the bank is turned away, as its patch is there already.
void CompareWindow::take(bool fromA) {
    const int slot = chosenSlot();
    const Side& side = fromA ? a_ : b_;
    if (slot < 0 || side.isBank)
        return;
    trace(QStringLiteral("Put %1's patch %2 in the bank").arg(fromA ? "A" : "B").arg(slot));
    // Applying the edit may change the bank and so run compare() before this returns. The side
    // referred to here is not the bank, so its records are left as they were and can still be read
    // for the message below.
    if (!apply_(pastePatch(bank_.records(), side.records.at(slot), slot))) {
        resultLabel->setText(QStringLiteral("Nothing was put in the bank: the librarian's status "
                                            "row says why."));
        return;
    }
    // The patch name is filled in last, so a "%" in it cannot be taken for a place still to be
    // filled.
    resultLabel->setText(QStringLiteral("Slot %1 of the bank now holds %2's \"%3\". Undo in the "
                                        "librarian takes it back; the pedal keeps what it holds "
                                        "until a send.")
                             .arg(slot)
                             .arg(fromA ? "A" : "B")
                             .arg(patchName(side.records.at(slot))));
    compare(); // where the other side is a snapshot or a file, the bank was not followed
}

} // namespace kv
