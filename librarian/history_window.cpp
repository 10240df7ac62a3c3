// The History window: the snapshots the history keeps, a snapshot's slots beside the bank, and
// Restore, Restore Patch into Slot… and Export….

#include "librarian/history_window.h"

#include "common/prompts.h"
#include "core/bank.h"
#include "core/bank_edit.h"
#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/wording.h"
#include "librarian/compare_window.h"
#include "librarian/history_models.h"
#include "librarian/patch_row_delegate.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

// Members are initialised in the order the class declares them, so actions_ has to be declared
// before apply_, which moves the parameter away. In the body the layout comes first, because the
// three build methods add their rows to layout(), and the views come before the buttons, because
// updateButtons() reads the slot view and its model.
HistoryWindow::HistoryWindow(HistoryStore& store, const Bank& bank, Prompts& prompts,
                             std::function<bool(const BankEdit&)> apply, QWidget* parent)
    : QWidget(parent, Qt::Window), store_(store), bank_(bank), prompts_(prompts),
      actions_(store, bank, prompts, apply), apply_(std::move(apply)), differ_(store) {
    setWindowTitle(QStringLiteral("History"));
    setObjectName(QStringLiteral("history"));
    setAcceptDrops(true); // old backups, dropped as patch files
    auto* layout = new QVBoxLayout(this);
    buildFilters();
    buildViews();
    buildButtons();
    auto* statusRow = new QHBoxLayout;
    status = new QLabel(this);
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    status->setText(QStringLiteral("Drop patch files on this window to keep old backups here."));
    clearFiltersButton = new QPushButton(QStringLiteral("Clear Filters"), this);
    clearFiltersButton->setToolTip(QStringLiteral("Every pedal and file, and every kind: what the "
                                                  "search found is all listed."));
    clearFiltersButton->hide();
    connectGuarded(clearFiltersButton, &QPushButton::clicked, this, "clearFilters",
                   [this] { clearFilters(); });
    statusRow->addWidget(status, 1);
    statusRow->addWidget(clearFiltersButton, 0, Qt::AlignTop);
    layout->addLayout(statusRow);

    // Each change of the text starts this timer again: four letters typed 100 ms apart give one
    // search, 250 ms after the last of them.
    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(250); // a search once typing pauses
    connectGuarded(searchTimer_, &QTimer::timeout, this, "history search", [this] { search(); });
    // The Differ column and the marks follow the bank, while they are in sight.
    bankTimer_ = new QTimer(this);
    // With no interval, several changes of the bank within one pass of the event loop end in a
    // single refresh once control returns to the loop.
    bankTimer_->setSingleShot(true);
    bankTimer_->setInterval(0);
    connectGuarded(bankTimer_, &QTimer::timeout, this, "history differ",
                   [this] { refreshDiffering(); });
    // A restore made here changes the bank too. applying() and sending_ mark that time, so that
    // the change does not wipe the very text that reports it.
    connect(&bank_, &Bank::changed, this, [this] {
        // What the status said of a restore no longer holds once the bank changed otherwise
        // (an undo, say).
        if (!actions_.applying() && !sending_ &&
            status->text().startsWith(QLatin1String("Restored")))
            say(QString());
        // Undo and Redo are brought up to date at once, even while the window is hidden. The
        // comparison with the bank costs more: it waits for the timer and for a visible window,
        // and showEvent() makes up for what was missed.
        updateUndo();
        if (isVisible())
            bankTimer_->start();
    });
    resize(1240, 620);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::buildFilters() {
    auto* row = new QHBoxLayout;
    placeBox = new QComboBox(this);
    // The width comes from the 24 characters set below and not from the longest path, which could
    // otherwise push the rest of the row out of the window.
    placeBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    placeBox->setMinimumContentsLength(24);
    placeBox->setAccessibleName(QStringLiteral("Pedal or file"));
    kindBox = new QComboBox(this);
    kindBox->setAccessibleName(QStringLiteral("What happened"));
    // The empty string as item data means no filter to applyFilter(); the other items carry the
    // kind as the snapshots store it.
    kindBox->addItem(QStringLiteral("Everything"), QString());
    for (const QString& kind : snapshotKinds())
        kindBox->addItem(snapshotKindText(kind), kind);
    searchBox = new QLineEdit(this);
    searchBox->setPlaceholderText(QStringLiteral("a patch name, or part of one"));
    searchBox->setClearButtonEnabled(true);
    searchBox->setAccessibleName(QStringLiteral("Find a patch name"));
    auto* placeLabel = new QLabel(QStringLiteral("&Pedal or file:"), this);
    placeLabel->setBuddy(placeBox);
    auto* kindLabel = new QLabel(QStringLiteral("&What:"), this);
    kindLabel->setBuddy(kindBox);
    auto* searchLabel = new QLabel(QStringLiteral("&Find a patch name:"), this);
    searchLabel->setBuddy(searchBox);
    row->addWidget(placeLabel);
    row->addWidget(placeBox, 2);
    row->addSpacing(8);
    row->addWidget(kindLabel);
    row->addWidget(kindBox);
    row->addSpacing(8);
    row->addWidget(searchLabel);
    row->addWidget(searchBox, 1);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    const auto filter = [this] { filterChanged(); };
    // Connected after kindBox is filled: the first item added to an empty box becomes current and
    // signals it, and applyFilter() would then run before the model and clearFiltersButton exist.
    connectGuarded(placeBox, &QComboBox::currentIndexChanged, this, "history place", filter);
    connectGuarded(kindBox, &QComboBox::currentIndexChanged, this, "history kind", filter);
    connect(searchBox, &QLineEdit::textChanged, this, [this] { searchTimer_->start(); });
    connectGuarded(searchBox, &QLineEdit::returnPressed, this, "history search", [this] {
        // Return searches at once; without the stop the pending timer would run the same search a
        // second time.
        searchTimer_->stop();
        search();
    });
}

void HistoryWindow::buildViews() {
    auto* split = new QSplitter(Qt::Horizontal, this);
    buildSnapshotView(split);
    auto* right = new QWidget(split);
    buildSlotView(right);
    split->addWidget(snapshotView);
    split->addWidget(right);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    static_cast<QVBoxLayout*>(layout())->addWidget(split, 1);
}

void HistoryWindow::buildSnapshotView(QWidget* parent) {
    model_ = new SnapshotModel(this);
    model_->differ = &differ_;
    // The model calls this from data() when a Found cell is drawn, and keeps the answer in
    // foundText. Whoever changes what was found has to clear foundText as well, as find() and
    // startAfresh() do, or old text stays in the column.
    model_->describeFound = [this](const SnapshotSummary& s) { return foundIn(s); };
    snapshotView = new QTableView(parent);
    // Set before the connections further down: setModel() gives the view a new selection model,
    // and a connection made to an earlier one would not hear the user's choices.
    snapshotView->setModel(model_);
    snapshotView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Ctrl+click takes a second snapshot, for Compare.
    snapshotView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    snapshotView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    snapshotView->setTextElideMode(Qt::ElideMiddle);
    snapshotView->setWordWrap(false);
    snapshotView->setShowGrid(false);
    snapshotView->setAlternatingRowColors(true);
    snapshotView->setAccessibleName(QStringLiteral("Snapshots"));
    // Fixed sizes: ten thousand rows are never measured.
    const QFontMetrics metrics(snapshotView->font());
    snapshotView->verticalHeader()->hide();
    snapshotView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    snapshotView->verticalHeader()->setDefaultSectionSize(metrics.height() + 6);
    QHeaderView* header = snapshotView->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Widths come from sample texts in the view's font, with blanks at the end of most of them as
    // a margin.
    const auto widthOf = [&metrics](const char* text) {
        return metrics.horizontalAdvance(QString::fromLatin1(text));
    };
    header->resizeSection(SnapshotModel::Number, widthOf("00000  "));
    header->resizeSection(SnapshotModel::Time, widthOf("2026-12-17 22:10:00  "));
    header->resizeSection(SnapshotModel::What, widthOf("Compare with Pedal  "));
    header->resizeSection(SnapshotModel::Note, widthOf("read back: the pedal held it  "));
    header->resizeSection(SnapshotModel::Where, widthOf("/dev/ttyACM0 (pedal K1234)"));
    header->resizeSection(SnapshotModel::Patches, widthOf("Patches  "));
    header->resizeSection(SnapshotModel::Differ, widthOf("Differ  "));
    // Where and what a search found take the room there is; each has its whole text as a tooltip.
    header->setSectionResizeMode(SnapshotModel::Where, QHeaderView::Stretch);
    // The last column is Found during a search and Differ otherwise, since columnCount() leaves
    // Found out when there is nothing to search for.
    header->setStretchLastSection(true);
    connectGuarded(snapshotView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   "history choose", [this] { showChosen(); });
    // The snapshot shown, which Restore and Export act on, is always one of those highlighted:
    // a Ctrl+click that takes the shown one out of two moves the showing to the other.
    connectGuarded(snapshotView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   "history selection", [this] {
                       // Say rows 3 and 7 are highlighted, 7 is current, and a Ctrl+click takes 7
                       // out. Row 7 stays current though it is no longer selected, so row 3 is
                       // made current. NoUpdate leaves the highlighting as it is, and the move
                       // signals currentRowChanged, which runs showChosen() for row 3.
                       QItemSelectionModel* chosen = snapshotView->selectionModel();
                       const QModelIndexList rows = chosen->selectedRows();
                       if (!rows.isEmpty() &&
                           !chosen->isRowSelected(chosen->currentIndex().row(), QModelIndex()))
                           chosen->setCurrentIndex(rows.first(), QItemSelectionModel::NoUpdate);
                   });
}

void HistoryWindow::buildSlotView(QWidget* right) {
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    slotsLabel = new QLabel(right);
    slotsLabel->setWordWrap(true);
    slotsLabel->setTextFormat(Qt::PlainText);
    slots_ = new SlotComparisonModel(bank_, this);
    slotView = new QTreeView(right);
    slotView->setModel(slots_);
    slotView->setRootIsDecorated(false);
    slotView->setUniformRowHeights(true);
    slotView->setAlternatingRowColors(true);
    slotView->setSelectionBehavior(QAbstractItemView::SelectRows);
    slotView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    slotView->setAccessibleName(QStringLiteral("Slots"));
    const QFontMetrics metrics(slotView->font());
    slotView->header()->resizeSection(0, metrics.horizontalAdvance(QStringLiteral("Slot 000")));
    slotView->header()->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("M")) * 18);
    // Restore Patch into Slot depends on the slot as well as on the snapshot, so a move within
    // this view has to set the buttons again.
    connectGuarded(slotView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   "history slot", [this] { updateButtons(); });
    rightLayout->addWidget(slotsLabel);
    rightLayout->addWidget(slotView, 1);
}

void HistoryWindow::buildButtons() {
    auto* row = new QHBoxLayout;
    restoreButton = new QPushButton(QStringLiteral("Restore"), this);
    restoreSendButton = new QPushButton(QStringLiteral("Restore and Send Changes"), this);
    restoreOneButton = new QPushButton(QStringLiteral("Restore Patch into Slot…"), this);
    exportButton = new QPushButton(QStringLiteral("Export…"), this);
    nameButton = new QPushButton(QStringLiteral("Name and Pin…"), this);
    compareButton = new QPushButton(QStringLiteral("Compare…"), this);
    undoButton = new QPushButton(QStringLiteral("Undo"), this);
    redoButton = new QPushButton(QStringLiteral("Redo"), this);
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    for (QPushButton* button : {restoreButton, restoreSendButton, restoreOneButton, exportButton,
                                nameButton, compareButton})
        row->addWidget(button);
    row->addStretch(1);
    row->addWidget(undoButton);
    row->addWidget(redoButton);
    row->addSpacing(8);
    row->addWidget(closeButton);
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    connectGuarded(restoreButton, &QPushButton::clicked, this, "restoreClick",
                   [this] { restoreClick(); });
    connectGuarded(restoreSendButton, &QPushButton::clicked, this, "restoreAndSendClick",
                   [this] { restoreAndSendClick(); });
    connectGuarded(restoreOneButton, &QPushButton::clicked, this, "restoreOneClick",
                   [this] { restoreOneClick(); });
    connectGuarded(exportButton, &QPushButton::clicked, this, "exportClick",
                   [this] { exportClick(); });
    connectGuarded(nameButton, &QPushButton::clicked, this, "nameClick", [this] { nameClick(); });
    connectGuarded(compareButton, &QPushButton::clicked, this, "compareClick",
                   [this] { compareClick(); });
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    // The bank's Undo and Redo with the librarian's keys, from this window too.
    undoAction_ = new QAction(QStringLiteral("Undo"), this);
    undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    redoAction_ = new QAction(QStringLiteral("Redo"), this);
    redoAction_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    // No menu holds these actions. Adding them to the window is what makes their shortcuts work,
    // and the window context lets them work from whichever of its controls has the focus.
    for (QAction* action : {undoAction_, redoAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connectGuarded(undoAction_, &QAction::triggered, this, "history undoClick",
                   [this] { undoClick(); });
    connectGuarded(redoAction_, &QAction::triggered, this, "history redoClick",
                   [this] { redoClick(); });
    connectGuarded(undoButton, &QPushButton::clicked, this, "history undoClick",
                   [this] { undoClick(); });
    connectGuarded(redoButton, &QPushButton::clicked, this, "history redoClick",
                   [this] { redoClick(); });
    // Sets the state for no snapshot. sendChanges and stepBank may be set after the window is
    // built, so both methods run again later: updateUndo() from showEvent() and updateButtons()
    // from showChosen().
    updateButtons();
    updateUndo();
}

void HistoryWindow::keyPressEvent(QKeyEvent* event) {
    // Escape clears a search first, then closes; one that a drop-down list took closed the list.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (searchBox->hasFocus() && !searchBox->text().isEmpty()) {
            searchBox->clear();
            // clear() has just signalled textChanged, which started the timer, so the stop has to
            // come after it.
            searchTimer_->stop();
            search(); // every snapshot again, at once
        } else {
            close();
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

// Returns the filters, the search and the choice to their first state while leaving the list
// itself alone. Setting searching to false takes a column from the model without telling the view,
// so a reload() has to follow; its model reset makes the view ask again.
void HistoryWindow::startAfresh() {
    // With the signals blocked, the changes below do not each filter the old list, and clearing
    // the text does not start the search timer.
    const QSignalBlocker quietPlace(placeBox);
    const QSignalBlocker quietKind(kindBox);
    const QSignalBlocker quietSearch(searchBox);
    placeBox->setCurrentIndex(0);
    kindBox->setCurrentIndex(0);
    searchBox->clear();
    searchTimer_->stop();
    model_->searching = false;
    model_->found.clear();
    model_->foundText.clear();
    found_ = FoundNames();
    searchText_.clear();
    clearFiltersButton->hide();
    say(QStringLiteral("Drop patch files on this window to keep old backups here."));
    // Leaves no snapshot chosen, so the reload() that follows finds none to keep.
    snapshotView->setCurrentIndex(QModelIndex());
}

void HistoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateUndo();
    bankTimer_->start(); // the bank may have changed while the window was away
}

// Reads the whole list again, rebuilds the place filter, puts the pinned snapshots on top, and
// then searches and filters anew. The choice is remembered by the snapshot's number, because its
// row may change and the model reset drops the current row.
void HistoryWindow::reload() {
    const qint64 keep = chosenSnapshot();
    QList<SnapshotSummary> all = store_.list();
    // The pedals (by serial number) and the places without one, for the filter.
    const QString placeWas = placeBox->currentData().toString();
    // The pedals, and the places used last (newest first): a history of thousands of backup
    // files lists the latest hundred, and the search finds the rest.
    constexpr int placesListed = 100;
    QStringList serials, places;
    QSet<QString> seen;
    for (const SnapshotSummary& s : all) {
        // A serial number wins over the place: a pedal K1234 seen at two ports gives the one key
        // "s:K1234" and so one entry in the box. The prefix also keeps a place apart from a serial
        // number with the same text; applyFilter() and added() read the same keys.
        const QString key =
            s.serial.isEmpty() ? QStringLiteral("p:") + s.place : QStringLiteral("s:") + s.serial;
        if ((s.serial.isEmpty() && s.place.isEmpty()) || seen.contains(key))
            continue;
        seen.insert(key);
        if (!s.serial.isEmpty())
            serials << s.serial;
        else if (places.size() < placesListed)
            places << s.place;
    }
    {
        // Clearing and refilling the box would signal a new index and run the filter on the list
        // that is about to be replaced.
        const QSignalBlocker quiet(placeBox);
        placeBox->clear();
        placeBox->addItem(QStringLiteral("Every pedal and file"), QString());
        for (const QString& serial : serials)
            placeBox->addItem(QStringLiteral("Pedal %1").arg(serial),
                              QStringLiteral("s:") + serial);
        for (const QString& place : places) {
            placeBox->addItem(QDir::toNativeSeparators(place), QStringLiteral("p:") + place);
            placeBox->setItemData(placeBox->count() - 1, QDir::toNativeSeparators(place),
                                  Qt::ToolTipRole);
        }
        // The place chosen before is looked up by its key. If it is gone, or no longer among the
        // places listed, findData() gives -1 and the choice falls back to entry 0, every pedal and
        // file.
        placeBox->setCurrentIndex(std::max(0, placeBox->findData(placeWas)));
    }
    // Named snapshots are pinned: on top, newest first among them.
    std::stable_partition(all.begin(), all.end(),
                          [](const SnapshotSummary& s) { return s.pinned(); });
    differ_.storeGrew();
    differ_.compareWith(bank_.records());
    // From here until applyFilter() the rows still index the old list, so the two belong together,
    // with nothing in between that reads a row.
    model_->reset([&] { model_->all = std::move(all); });
    if (model_->searching)
        find(); // a snapshot kept since may hold what the search looks for
    applyFilter();
    // applyFilter() cannot restore the choice by itself here: the reset above has dropped the
    // current row, so it finds 0 and chooses nothing.
    if (keep)
        choose(keep);
}

// Takes a newly kept snapshot into the list without reading the whole history again, if its
// position is plain: directly under the pinned ones. In the other cases it leaves the work to
// reload().
void HistoryWindow::added(qint64 number) {
    const auto kept = store_.snapshot(number);
    const QString key = kept && !kept->summary.serial.isEmpty()
                            ? QStringLiteral("s:") + kept->summary.serial
                            : QStringLiteral("p:") + (kept ? kept->summary.place : QString());
    // Under the pinned ones: on top of the rest.
    const auto pinned = std::find_if(model_->all.cbegin(), model_->all.cend(),
                                     [](const SnapshotSummary& s) { return !s.pinned(); });
    // With 2 pinned snapshots at the head of the list, top is 2. When there are none but pinned
    // ones, top equals the size, and the size test below keeps at(top) from reading past the end.
    const auto top = static_cast<int>(pinned - model_->all.cbegin());
    // The whole list again where the new one is not simply the newest of what is listed: a
    // place the filter does not know yet, a search under way, a snapshot dated earlier.
    if (!kept || model_->searching || placeBox->findData(key) < 0 ||
        (top < model_->all.size() && model_->all.at(top).at > kept->summary.at)) {
        reload();
        return;
    }
    // Taken before the list moves under it: the rows point into it by place.
    const qint64 keep = chosenSnapshot();
    differ_.storeGrew(); // its records are in the file now
    model_->all.insert(top, kept->summary);
    // The number is passed in because the rows no longer fit the list. With nothing pinned and no
    // filter, row 5 pointed at entry 5; after the insert at 0, entry 5 is the snapshot that was
    // entry 4.
    applyFilter(keep);
}

// Brings one entry up to date after its name changed. A pinned snapshot that stays pinned keeps
// its position and is replaced where it stands. If it was pinned or unpinned, or is not in the
// store or the list, everything is loaded again.
void HistoryWindow::noted(qint64 number) {
    const auto now = store_.snapshot(number);
    for (int i = 0; i < model_->all.size(); ++i) {
        if (model_->all.at(i).number != number)
            continue;
        if (!now || now->summary.pinned() != model_->all.at(i).pinned())
            break; // gone, or pinned or unpinned: it moves
        model_->all[i] = now->summary;
        // The position among the filtered rows, or -1 when the filters hide the snapshot and there
        // is nothing to draw again.
        const int row = static_cast<int>(model_->rows.indexOf(i));
        if (row >= 0)
            emit model_->dataChanged(model_->index(row, 0),
                                     model_->index(row, SnapshotModel::Columns - 1));
        return;
    }
    reload();
}

// Works out which entries of the list are shown; an entry must pass the kind, the place and the
// search together. The choice survives by number if its snapshot is still listed. Otherwise none
// is chosen and showChosen() says so.
void HistoryWindow::applyFilter(std::optional<qint64> chosen) {
    // chosenSnapshot() is evaluated even when a number is passed in, so the current row has to
    // lead to a valid entry of the list at this point.
    const qint64 keep = chosen.value_or(chosenSnapshot());
    const QString place = placeBox->currentData().toString();
    const QString kind = kindBox->currentData().toString();
    model_->reset([&] {
        model_->rows.clear();
        for (int i = 0; i < model_->all.size(); ++i) {
            const SnapshotSummary& s = model_->all.at(i);
            if (!kind.isEmpty() && s.kind != kind)
                continue;
            if (place.startsWith(QLatin1String("s:")) && s.serial != place.mid(2))
                continue;
            // A place entry lists only snapshots without a serial number. One taken from a known
            // pedal at that same place belongs to the pedal's own entry.
            if (place.startsWith(QLatin1String("p:")) &&
                (!s.serial.isEmpty() || s.place != place.mid(2)))
                continue;
            if (model_->searching && !model_->found.contains(s.number))
                continue;
            model_->rows << i;
        }
    });
    // Offered when the filters hide something the search found, say 3 rows listed of 5 found.
    // Without a search it stays hidden, whatever the filters leave out.
    clearFiltersButton->setVisible(model_->searching && model_->rows.size() < model_->found.size());
    if (keep)
        choose(keep);
    // Called directly, because a model reset drops the current row without signalling
    // currentRowChanged, and choose() does nothing for a snapshot that is filtered out.
    showChosen();
}

void HistoryWindow::filterChanged() {
    applyFilter();
    // The text in the status counts what is listed and what is hidden, so it changes with the
    // filters.
    if (model_->searching)
        tellSearch();
}

void HistoryWindow::clearFilters() {
    {
        // Both boxes change silently and filterChanged() runs once afterwards, so the list is not
        // filtered for a state between the two.
        const QSignalBlocker quietPlace(placeBox);
        const QSignalBlocker quietKind(kindBox);
        placeBox->setCurrentIndex(0);
        kindBox->setCurrentIndex(0);
    }
    filterChanged();
    if (model_->searching && !chosenSnapshot() && !model_->rows.isEmpty())
        choose(model_->at(0).number);
}

// The test for an empty text is needed because every string contains the empty one; without it
// each pinned snapshot would count as found.
bool HistoryWindow::nameHolds(const SnapshotSummary& s) const {
    return s.pinned() && !searchText_.isEmpty() &&
           s.name.contains(searchText_, Qt::CaseInsensitive);
}

// Fills the model's found counts for searchText_, and keeps the matching names in found_ for
// showChosen() and foundIn(). The rows are not touched, so the caller has to run applyFilter()
// next. Clearing comes before the early return, so the end of a search leaves no old counts
// behind.
void HistoryWindow::find() {
    model_->found.clear();
    model_->foundText.clear();
    found_ = FoundNames();
    if (!model_->searching)
        return;
    // The records with the name, then how many of each bank's slots hold one: a count a
    // snapshot. Which slots, is worked out for the rows in sight and the one chosen. A
    // snapshot whose own name holds the text is found too.
    found_ = store_.findNames(searchText_, false); // the names of those in sight, when drawn
    const QHash<qint64, int> holding = store_.banksHolding(found_);
    // The count may be 0: a snapshot found by its own name alone is entered with no slots. For
    // that reason the rest of the window asks whether found contains the number, and not whether
    // the count is above 0.
    for (const SnapshotSummary& s : std::as_const(model_->all))
        if (const int in = holding.value(s.bank); in > 0 || nameHolds(s))
            model_->found.insert(s.number, in);
}

void HistoryWindow::search() {
    searchText_ = searchBox->text().trimmed();
    // Blanks alone count as no search. The flag also adds or removes the Found column, and the
    // reset inside applyFilter() is what makes the view notice, so it has to be set before that
    // call.
    model_->searching = !searchText_.isEmpty();
    find();
    applyFilter();
    if (model_->searching) {
        tellSearch();
        // A choice that is still listed stays; otherwise the first row is taken, so that the slots
        // found are in sight at once.
        if (!chosenSnapshot() && !model_->rows.isEmpty())
            choose(model_->at(0).number);
    } else {
        say(QString());
    }
}

// Words the result from two sets: everything found, and the part the filters leave listed. If two
// snapshots hold the text in 3 slots and 1 slot, and the filters hide the second, slotsAll is 4
// and slotsListed is 3, and the last case below reports 1 listed and 1 hidden.
void HistoryWindow::tellSearch() {
    int slotsAll = 0, slotsListed = 0, namedAll = 0;
    for (auto hit = model_->found.cbegin(); hit != model_->found.cend(); ++hit)
        slotsAll += hit.value();
    for (int row = 0; row < model_->rows.size(); ++row)
        slotsListed += model_->found.value(model_->at(row).number);
    // Counted over the whole list, whatever the filters hide; it goes only into the two texts that
    // give the total number of snapshots.
    for (const SnapshotSummary& s : std::as_const(model_->all))
        namedAll += model_->found.contains(s.number) && nameHolds(s) ? 1 : 0;
    const auto all = model_->found.size();
    const auto listed = model_->rows.size();
    const auto snapshots = [](qsizetype n) {
        return counted(n, QStringLiteral("snapshot"), QStringLiteral("snapshots"));
    };
    const auto slotCount = [](int n) {
        return counted(n, QStringLiteral("slot"), QStringLiteral("slots"));
    };
    const QString named = namedAll == 0   ? QString()
                          : namedAll == 1 ? QStringLiteral(" (1 by its name)")
                                          : QStringLiteral(" (%1 by their names)").arg(namedAll);
    if (all == 0) {
        say(QStringLiteral("No snapshot holds a patch whose name has \"%1\" in it.")
                .arg(searchText_));
    } else if (listed == all) {
        say(QStringLiteral("\"%1\" is in %2%3, %4 in all; they are listed, the slots found "
                           "shaded.")
                .arg(searchText_, snapshots(all), named, slotCount(slotsAll)));
    } else if (listed == 0) {
        say(QStringLiteral("\"%1\" is in %2%3, %4 in all, but the filters hide %5: Clear "
                           "Filters lists %5.")
                .arg(searchText_, snapshots(all), named, slotCount(slotsAll),
                     all == 1 ? QStringLiteral("it") : QStringLiteral("them")));
    } else {
        say(QStringLiteral("\"%1\" is in %2 listed, %3 in all, the slots found shaded; the "
                           "filters hide %4 more: Clear Filters lists them.")
                .arg(searchText_, snapshots(listed), slotCount(slotsListed),
                     snapshots(all - listed)));
    }
}

void HistoryWindow::compareClick() {
    QList<qint64> numbers;
    for (const QModelIndex& row : snapshotView->selectionModel()->selectedRows())
        if (row.row() < model_->rows.size())
            numbers << model_->at(row.row()).number;
    // With nothing highlighted, the current snapshot stands in, so the button still acts on the
    // one shown.
    if (numbers.isEmpty() && chosenSnapshot())
        numbers << chosenSnapshot();
    if (numbers.isEmpty() || numbers.size() > 2) {
        say(QStringLiteral("Choose one snapshot to compare with the bank, or two (Ctrl+click) to "
                           "compare with each other."));
        return;
    }
    std::sort(numbers.begin(), numbers.end()); // the older on the left
    QList<CompareWindow::Side> sides;
    // Both sides are read before a window is made, so a snapshot that has gone missing ends in a
    // message and not in a half-filled comparison.
    for (const qint64 number : std::as_const(numbers)) {
        const auto kept = store_.snapshot(number);
        if (!kept) {
            say(QStringLiteral("Snapshot %1 is no longer in the history.").arg(number));
            return;
        }
        sides << CompareWindow::snapshotSide(kept->summary, kept->records);
    }
    // A single snapshot is compared with the bank, which takes the right side. The side carries no
    // records of its own, only the flag.
    if (sides.size() == 1)
        sides << CompareWindow::Side{QStringLiteral("The bank"), {}, true};
    auto* window =
        new CompareWindow(bank_, sides.at(0), sides.at(1), apply_, this, chooseCompareSide);
    window->show();
}

// Gives 0 for no choice, and callers test the number as a truth value, so 0 cannot serve as the
// number of a real snapshot. The row is checked against the rows as they are now, in case the
// view's current row lies beyond them.
qint64 HistoryWindow::chosenSnapshot() const {
    const QModelIndex current = snapshotView->currentIndex();
    return current.isValid() && current.row() < model_->rows.size()
               ? model_->at(current.row()).number
               : 0;
}

int HistoryWindow::shownCount() const {
    return static_cast<int>(model_->rows.size());
}

qint64 HistoryWindow::shownSnapshot(int row) const {
    return row >= 0 && row < model_->rows.size() ? model_->at(row).number : 0;
}

// Makes the snapshot current and the only one highlighted, which runs showChosen() through the
// view's signal if the row was not current before. A snapshot the filters hide is passed over
// silently and the choice stays as it was.
void HistoryWindow::choose(qint64 number) {
    for (int row = 0; row < model_->rows.size(); ++row)
        if (model_->at(row).number == number) {
            const QModelIndex index = model_->index(row, 0);
            snapshotView->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            snapshotView->scrollTo(index);
            return;
        }
}

// Reads the chosen snapshot from the store and puts it, with the slots the search found in it,
// into the slot view, then sets the label and the buttons. It also runs when nothing is chosen, to
// empty the view.
void HistoryWindow::showChosen() {
    const qint64 number = chosenSnapshot();
    const auto& was = slots_->shown();
    // Worked out before slots_->show(), because was refers to the model's own snapshot and would
    // then already mean the new one.
    const bool another = !was || was->summary.number != number;
    std::optional<Snapshot> now;
    if (number)
        now = store_.snapshot(number);
    QList<int> found;
    if (now && model_->found.contains(number))
        found = store_.slotsHolding(now->summary.bank, found_);
    slots_->show(std::move(now), found);
    // The model is asked here because now has been moved into it. No snapshot shown has three
    // causes, each with its own text: the store could not give the chosen one, the filters leave
    // no row, or nothing is chosen.
    if (!slots_->shown()) {
        slotView->setCurrentIndex(QModelIndex());
        slotsLabel->setText(number ? QStringLiteral("Snapshot %1 could not be read.").arg(number)
                            : model_->rows.isEmpty() && !model_->all.isEmpty()
                                ? QStringLiteral("No snapshot is listed: choose other filters, "
                                                 "or clear the search.")
                                : QStringLiteral("Choose a snapshot to see its slots beside "
                                                 "the bank."));
    } else {
        describeShown();
        // Jumps to the first slot found only when the snapshot is a different one. A repeated call
        // for the same snapshot, after a change of filter for instance, leaves the user's slot
        // where it is.
        if (!found.isEmpty() && another) {
            const QModelIndex first = slots_->index(found.first(), 0);
            slotView->setCurrentIndex(first);
            slotView->scrollTo(first);
        }
    }
    updateButtons();
}

void HistoryWindow::describeShown() {
    if (!slots_->shown())
        return;
    const int differ = slots_->differing();
    // The first letter of the description is overwritten with a capital S to begin the sentence,
    // so describe() has to start its text with that letter.
    slotsLabel->setText(
        QStringLiteral("%1 beside the bank now: %2.")
            .arg(HistoryActions::describe(slots_->shown()->summary).replace(0, 1, QLatin1Char('S')))
            .arg(differ == 0   ? QStringLiteral("no slot differs")
                 : differ == 1 ? QStringLiteral("1 slot differs, marked")
                               : QStringLiteral("%1 slots differ, marked").arg(differ)));
}

// Words what the search found in one snapshot: its own name first, if that holds the text, then
// each slot with its patch name. For slot 12 the record's number is ids.at(12), and the name under
// that number gives "slot 12" and the name. The list of ids has to reach as far as the highest
// slot found.
QString HistoryWindow::foundIn(const SnapshotSummary& s) const {
    const QList<quint32> ids = store_.bankRecords(s.bank);
    const QList<int> in = store_.slotsHolding(s.bank, found_);
    QList<quint32> records;
    for (const int slot : in)
        records << ids.at(slot);
    // The names are fetched in one call for the slots found, not slot by slot, since this runs
    // while the table is being drawn.
    const QHash<quint32, QString> names = store_.namesOf(records);
    QStringList where;
    if (nameHolds(s))
        where << QStringLiteral("named %1").arg(s.name);
    for (const int slot : in)
        where << QStringLiteral("slot %1 %2").arg(slot).arg(names.value(ids.at(slot)));
    return where.join(QStringLiteral("; "));
}

void HistoryWindow::refreshDiffering() {
    // The bank's records by their numbers in the file (only the new ones looked up); the
    // column is worked out again for the rows in sight as they are drawn.
    differ_.compareWith(bank_.records());
    // An empty list is skipped, as its last row would be -1.
    if (!model_->rows.isEmpty())
        emit model_->dataChanged(
            model_->index(0, SnapshotModel::Differ),
            model_->index(static_cast<int>(model_->rows.size()) - 1, SnapshotModel::Differ));
    if (slots_->shown() && slots_->shown()->summary.number == chosenSnapshot()) {
        slots_->bankChanged(); // the snapshot shown is the same: not read again
        describeShown();
        updateButtons();
    } else {
        // Taken when the slot view does not match the choice, or when nothing is shown; then the
        // snapshot has to be read and the label chosen again.
        showChosen();
    }
}

// Gives -1 for no slot. updateButtons() keeps Restore Patch into Slot disabled in that case, so a
// click on it does not pass -1 on.
int HistoryWindow::chosenSlot() const {
    const QModelIndex current = slotView->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void HistoryWindow::updateButtons() {
    const auto& shown = slots_->shown();
    const bool any = shown.has_value();
    const int slot = chosenSlot();
    // The order of the tests matters: the snapshot has to exist before its records are read, and
    // the slot must not be -1 when it is used as an index.
    const bool onePatch = any && slot >= 0 && !isPlaceholder(shown->records.at(slot));
    restoreButton->setEnabled(any);
    exportButton->setEnabled(any);
    compareButton->setEnabled(any);
    compareButton->setToolTip(
        any ? QStringLiteral("Compares this snapshot with the bank, slot by slot and field by "
                             "field; Ctrl+click a second snapshot to compare the two.")
            : QStringLiteral("Choose a snapshot first."));
    restoreOneButton->setEnabled(onePatch);
    const QString choose = QStringLiteral("Choose a snapshot first.");
    restoreButton->setToolTip(any ? QStringLiteral("Puts this snapshot's patches into the bank, "
                                                   "as an edit that Undo takes back. Nothing is "
                                                   "sent to the pedal.")
                                  : choose);
    exportButton->setToolTip(any ? QStringLiteral("Writes this snapshot as a patch file.")
                                 : choose);
    restoreOneButton->setToolTip(
        onePatch ? QStringLiteral("Puts the chosen slot's patch into a slot of the bank that you "
                                  "choose, as an edit that Undo takes back.")
        : !any   ? choose
                 : QStringLiteral("Choose a slot of the snapshot that holds a patch."));
    // Without a sendChanges callback there is nothing to send with, so the button is hidden and
    // not merely disabled.
    restoreSendButton->setVisible(static_cast<bool>(sendChanges));
    restoreSendButton->setEnabled(any);
    restoreSendButton->setToolTip(
        any ? QStringLiteral("Restore, then the librarian's Send Changes: the pedal is read, the "
                             "slots that differ are sent and read back.")
            : choose);
    nameButton->setEnabled(any);
    nameButton->setToolTip(any ? QStringLiteral("Gives this snapshot a name (\"Before the "
                                                "tour\"): it is pinned to the top of the list "
                                                "and found by the search.")
                               : choose);
}

void HistoryWindow::updateUndo() {
    if (!undoButton)
        return;
    // Without a stepBank callback the buttons are hidden and the actions disabled, which turns
    // their shortcuts off too.
    const bool offered = static_cast<bool>(stepBank);
    undoButton->setVisible(offered);
    redoButton->setVisible(offered);
    const bool canUndo = offered && bank_.canUndo();
    const bool canRedo = offered && bank_.canRedo();
    undoAction_->setEnabled(canUndo);
    redoAction_->setEnabled(canRedo);
    undoButton->setEnabled(canUndo);
    redoButton->setEnabled(canRedo);
    undoButton->setToolTip(canUndo ? QStringLiteral("Undo %1 (Ctrl+Z)").arg(bank_.undoText())
                                   : QStringLiteral("Nothing to undo (Ctrl+Z)."));
    redoButton->setToolTip(
        canRedo ? QStringLiteral("Redo %1 (Ctrl+Shift+Z or Ctrl+Y)").arg(bank_.redoText())
                : QStringLiteral("Nothing to redo (Ctrl+Shift+Z or Ctrl+Y)."));
}

void HistoryWindow::say(const QString& text) {
    status->setText(text);
}

// Reads the chosen snapshot afresh from the store for an action. When it returns nothing the
// status already says why, so callers can simply stop.
std::optional<Snapshot> HistoryWindow::chosen() {
    const qint64 number = chosenSnapshot();
    if (!number) {
        say(QStringLiteral("Choose a snapshot first."));
        return std::nullopt;
    }
    auto s = store_.snapshot(number);
    if (!s)
        say(QStringLiteral("Snapshot %1 could not be read from the history.").arg(number));
    return s;
}

void HistoryWindow::restoreClick() {
    // Held in a named variable so that it lasts until the method returns; a temporary would be
    // gone before the action opens its dialogs.
    const DialogsOwnedBy own(prompts_, this);
    if (const auto s = chosen())
        sayIfAny(actions_.restore(*s));
}

void HistoryWindow::restoreAndSendClick() {
    const DialogsOwnedBy own(prompts_, this);
    if (!sendChanges)
        return;
    const auto s = chosen();
    if (!s)
        return;
    // The send's first condition before the bank changes: a restore that cannot go out is
    // not made.
    if (const QString refusal = sendRefusal ? sendRefusal() : QString(); !refusal.isEmpty()) {
        prompts_.popupInfo(refusal);
        return;
    }
    bool made = false;
    // made tells whether the bank was really restored, which the text alone does not. If it was
    // not, the text is shown and nothing is sent.
    const QString restored = actions_.restore(*s, true, &made);
    if (!made) {
        say(restored);
        return;
    }
    say(restored + QStringLiteral(" Sending the changes…"));
    // Set while the changes go out, so that a change of the bank during the sending does not clear
    // the status through the handler in the constructor.
    sending_ = true;
    QString sent;
    {
        // Resets the flag on every way out, an exception from sendChanges() included. If it stayed
        // true, a later undo would leave the old restore text standing.
        const auto done = qScopeGuard([this] { sending_ = false; });
        sent = sendChanges();
    }
    say(restored + (sent.isEmpty() ? QStringLiteral(" Nothing was sent to the pedal.")
                                   : QStringLiteral(" Send Changes: ") + sent));
}

// An action that returns no text leaves the status as it was, so an earlier message is not
// replaced by a blank line.
void HistoryWindow::sayIfAny(const QString& text) {
    if (!text.isEmpty())
        say(text);
}

void HistoryWindow::restoreOneClick() {
    const DialogsOwnedBy own(prompts_, this);
    if (const auto s = chosen())
        sayIfAny(actions_.restoreOne(*s, chosenSlot()));
}

void HistoryWindow::exportClick() {
    const DialogsOwnedBy own(prompts_, this);
    if (const auto s = chosen())
        sayIfAny(actions_.exportSnapshot(*s));
}

void HistoryWindow::nameClick() {
    const DialogsOwnedBy own(prompts_, this);
    const auto s = chosen();
    if (!s)
        return;
    // An empty answer means there is nothing to report, so the list, the choice and the status
    // stay as they are.
    const QString said = actions_.name(s->summary);
    if (said.isEmpty())
        return;
    noted(s->summary.number); // pinned or unpinned, it moves
    choose(s->summary.number);
    say(said);
}

void HistoryWindow::undoClick() {
    step(true);
}

void HistoryWindow::redoClick() {
    step(false);
}

// Undoes or redoes one edit of the bank through stepBank and reports it. Whether the step was
// carried out is judged by comparing the bank's records before and after.
void HistoryWindow::step(bool back) {
    const DialogsOwnedBy own(prompts_, this);
    if (!stepBank)
        return;
    if (!(back ? bank_.canUndo() : bank_.canRedo())) {
        say(back ? QStringLiteral("Nothing to undo.") : QStringLiteral("Nothing to redo."));
        return;
    }
    // Taken before the step, because afterwards undoText() and redoText() describe the
    // neighbouring edits and no longer this one.
    const QString what = back ? bank_.undoText() : bank_.redoText();
    const QStringList before = bank_.records();
    stepBank(back);
    if (bank_.records() == before)
        say(QStringLiteral("Not changed: the bank cannot change while patches come from the "
                           "pedal."));
    else
        say((back ? QStringLiteral("Undone: %1.") : QStringLiteral("Redone: %1.")).arg(what) +
            QStringLiteral(" Nothing was sent to the pedal."));
}

void HistoryWindow::importFiles(const QStringList& paths) {
    const DialogsOwnedBy own(prompts_, this);
    const HistoryActions::Imported imported = actions_.importFiles(paths);
    // The new snapshots have to be in the list before choose() can find their rows. The last one
    // imported is chosen, or, if nothing was new, the last one the history already held. One that
    // the filters hide is not chosen.
    reload();
    if (!imported.numbers.isEmpty())
        choose(imported.numbers.last());
    else if (!imported.already.isEmpty())
        choose(imported.already.last());
    say(imported.status);
    if (!imported.refused.isEmpty())
        prompts_.popupError(QStringLiteral("Not imported:\n") +
                            imported.refused.join(QLatin1Char('\n')));
}

void HistoryWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (!data->hasUrls())
        return;
    // One address that is not a local file turns the whole drag away.
    for (const QUrl& url : data->urls())
        if (!url.isLocalFile())
            return;
    event->acceptProposedAction();
}

void HistoryWindow::dropEvent(QDropEvent* event) {
    // The paths are copied out here, because the event and its data are gone by the time the
    // delayed import runs; the lambda holds its own copy.
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has ended: a notice must not open inside the window system's drag.
    QTimer::singleShot(0, this,
                       [this, paths] { guarded("history import", [&] { importFiles(paths); }); });
}

} // namespace kv
