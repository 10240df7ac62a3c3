/*
 * Builds the librarian's main window and ties its parts together around one bank and one pedal
 * link. A click or double click goes through a guarded connection to a handler here, which hands
 * the work to a pane or to the transfer flows; lines and connection changes from the pedal go to
 * the flows, and every report of a changed bank redraws the title. The constructor makes the
 * parts, then the widgets, then the connections, and starts polling last. The destructor cuts the
 * link off first and then deletes the parts by hand. While a name is edited, the rest of the
 * window is held still.
 */
#include "librarian/librarian_window.h"

#include "common/busy_window.h"
#include "common/input_hold.h"
#include "common/pedal_binding.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/resources.h"
#include "core/snapshot_kind.h"
#include "librarian/compare_window.h"
#include "librarian/history_window.h"
#include "librarian/status_row.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kv {

const QString LibrarianWindow::helpText = QStringLiteral(
    "Double click an item in the 'Patches' list to add it to the end of the 'Set List'.\n\n"
    "Left Double-click an item in the 'Set List' to edit it. Press Enter to finish editing.\n\n"
    "Select then Right Double-click an item in the 'Set List' to remove it.\n\n"
    "Single-click an item in the 'Set List' to highlight it then Double-click an item in the "
    "'Patches' list to insert it into the 'Set List' above the selected item.\n\n"
    "<Control> + Left-click to clear the selection.");

// The status row is made before the history, the flows and the panes, which are each handed a
// reference to it. The later initialisers read pointers and values out of those parts. C++
// initialises members in the order the class declares them, not the order written here, so a part
// must stay declared ahead of whatever reads from it.
LibrarianWindow::LibrarianWindow(Prompts& prompts, const PortLister& lister, QWidget* parent)
    : QWidget(parent), prompts_(prompts), fonts_(Fonts::make()), thisOS_(osName()),
      status_(new StatusRow(fonts_.helv12, this)),
      history_(new HistoryKeeper(bank_, prompts_, *status_, this)),
      flows_(new PatchFlows(link_, bank_, prompts_, *status_, *history_, this)),
      patches_(new PatchesPane(bank_, prompts_, *status_, fonts_, this)),
      setListPane_(new SetListPane(bank_, prompts_, *status_, fonts_, this)),
      listBox1(patches_->list), listBox2(setListPane_->list), busyLabel(status_->label),
      busyBar(status_->bar), historyNote(status_->historyNote), setList(setListPane_->setList),
      patchesLoaded(flows_->patchesLoaded), transferInProgress(flows_->transferInProgress),
      dumpSilenceMs(flows_->dumpSilenceMs) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    grid->addWidget(patches_, 0, 0, Qt::AlignCenter);
    grid->addWidget(buildHelpFrame(), 0, 1);
    grid->addWidget(setListPane_, 0, 2, Qt::AlignCenter);
    // Row 1 shows what a long operation is doing.
    grid->addWidget(status_, 1, 0, 1, 3);
    // These two fill in the button pointers, portMenu and connectedLabel. The bind calls below
    // connect and pass on those pointers, so they must come after.
    buildButtons(grid);
    buildPortRow(grid, lister);
    // The flows know their panes before bindPedal routes pedal lines into them.
    flows_->setPanes(patches_, setListPane_);
    bindPedal();
    bindPanes();
    bindBusy();
    // The history asks for what lies outside it through these callbacks. Each looks at the parts
    // when it is called, so a serial number, a refusal or the set list's text is the current one,
    // not that of the time the window opened.
    history_->serialOf = [this](const QString& place) { return flows_->pedalSerialAt(place); };
    history_->applyEdit = [this](const BankEdit& edit) { return patches_->applyEdit(edit); };
    history_->stepBank = [this](bool back) {
        // Goes through the pane's own clicks, so a step from the history is treated just as one
        // made in the Patches list.
        back ? patches_->undoClick() : patches_->redoClick();
    };
    history_->sendChanges = [this] { flows_->sendChangesClick(); };
    history_->sendRefusal = [this] { return link_.identified() ? QString() : notConnectedMsg; };
    history_->chooseCompareSide = [this] { return flows_->chooseCompareSide(); };
    history_->setListText = [this] {
        // An empty set list gives an empty text, not the text of a file without entries.
        return setList.isEmpty() ? QString() : formatSetListFile(setList.entries());
    };
    history_->open();
    // title_ stays without the star. showTitle writes the whole title anew each time, so the mark
    // comes and goes with the bank's unsaved state and never piles up.
    title_ = QStringLiteral("Kestova Librarian Version ") + version;
    setupToolWindow(this, title_);
    // Last, so that the first connection or line finds the handlers, panes and history in place.
    link_.startPolling();
}

LibrarianWindow::~LibrarianWindow() {
    // The link outlives the parts below: nothing it reports from here on reaches them.
    link_.setLineHandler({});
    // Drops all signal connections from the link, whoever receives them. The line handler is a
    // plain callback and not a connection, which is why it is cleared separately.
    QObject::disconnect(&link_, nullptr, nullptr, nullptr);
    // The parts refer to the link and the bank, which go before the window's children would;
    // so do the Compare windows (from here or from History), which edit through the parts.
    qDeleteAll(findChildren<CompareWindow*>());
    // The flows go first because they hold the history and both panes. A deleted child leaves its
    // parent's list, so QWidget's destructor does not delete it again. The status row is not
    // deleted here: the parts refer to it until they are gone.
    delete flows_;
    delete setListPane_;
    delete patches_;
    delete history_;
}

void LibrarianWindow::bindPanes() {
    connectGuarded(&bank_, &Bank::changed, this, "showTitle", [this] { showTitle(); });
    patches_->refuseWhileReceiving = [this] { return flows_->refuseWhileReceiving(); };
    patches_->receiving = [this] { return flows_->transferInProgress; };
    setListPane_->patchesLoaded = [this] { return flows_->patchesLoaded; };
    // An edit makes the bank count as loaded, even when nothing came from the pedal or a file. The
    // set list pane reads the same flag through the callback above.
    connectGuarded(patches_, &PatchesPane::edited, this, "edited",
                   [this] { flows_->patchesLoaded = true; });
    connectGuarded(patches_, &PatchesPane::menuRequested, this, "patch menu",
                   [this](const QPoint& at) { patchMenu()->popup(at); });
    // The same menu from a button, for the patch highlighted in the list.
    connectGuarded(status_->menuButton, &QToolButton::clicked, this, "menu button", [this] {
        QMenu* menu = patchMenu();
        QToolButton* button = status_->menuButton;
        // Places the menu's bottom right corner at the button's top right corner, so it opens
        // upwards. With a button 30 wide and a menu of 200 by 300, the point is (30 - 200, 0 -
        // 300) = (-170, -300) from the button's corner. The size hint is used because a menu not
        // yet shown has no settled size.
        menu->popup(
            button->mapToGlobal(QPoint(button->width(), 0) -
                                QPoint(menu->sizeHint().width(), menu->sizeHint().height())));
    });
    connectGuarded(listBox1, &GestureListBox::leftDoubleClicked, this, "patchListDoubleClick",
                   [this] { patchListDoubleClick(); });
    // One highlight in the window.
    connectGuarded(setListPane_, &SetListPane::highlighted, this, "set list highlight",
                   [this] { listBox1->clearSelection(); });
    connectGuarded(listBox1, &GestureListBox::rowSelectionChanged, this, "patch highlight", [this] {
        // Clearing this list for a set list highlight can itself report a change, with no row
        // selected. Without the test that report would clear the highlight the user has just made
        // in the set list.
        if (listBox1->selectedRow() >= 0)
            listBox2->clearSelection();
    });
    // While a name is edited (a set list entry's or a patch's) the rest of the window waits.
    for (EditableListbox* list : {static_cast<EditableListbox*>(listBox1), listBox2}) {
        connectGuarded(list, &EditableListbox::editStarted, this, "_start_edit", [this, list] {
            // Only an edit in the set list clears the Patches highlight; renaming a patch leaves
            // its row highlighted.
            if (list == listBox2)
                listBox1->clearSelection();
            holdInputForEdit(true);
        });
        connectGuarded(list, &EditableListbox::editEnded, this, "edit ended",
                       [this] { holdInputForEdit(false); });
    }
    bindClick(sendSetListButton, "sendSetListClick", &LibrarianWindow::sendSetListClick);
    bindClick(saveSetListButton, "saveSetListClick", &LibrarianWindow::saveSetListClick);
    bindClick(loadSetListButton, "loadSetListClick", &LibrarianWindow::loadSetListClick);
    bindClick(getPatchesButton, "getPatchesClick", &LibrarianWindow::getPatchesClick);
    bindClick(sendPatchesButton, "sendPatchesClick", &LibrarianWindow::sendPatchesClick);
    bindClick(savePatchesButton, "savePatchesClick", &LibrarianWindow::savePatchesClick);
    bindClick(loadPatchesButton, "loadPatchesClick", &LibrarianWindow::loadPatchesClick);
}

void LibrarianWindow::patchListDoubleClick() {
    if (listBox1->count() == 0) {
        prompts_.popupInfo(
            QStringLiteral("Sorry, the list is empty!\nClick 'Load from Disk' or 'Get from Pedal' "
                           "to populate the Patches list."));
        return;
    }
    const int row = listBox1->selectedRow();
    // The set list takes a slot, not a row, so the pane translates. With no row selected the row
    // is negative: rowText is not asked about it, and addPatch gets an empty text along with
    // whatever slotOfRow answers.
    setListPane_->addPatch(patches_->slotOfRow(row), row < 0 ? QString() : listBox1->rowText(row));
}

void LibrarianWindow::bindBusy() {
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "showBusy",
                   [this](bool busy, const QString& what) {
                       status_->showBusy(busy, what);
                       setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
                       // Some other work can end while patches are still arriving. The status then
                       // returns to the count, for example "Receiving patches: 40 of 128" after 40
                       // of 128 patches.
                       if (!busy && flows_->transferInProgress)
                           status_->say(QStringLiteral("Receiving patches: %1 of %2")
                                            .arg(flows_->receivedSoFar())
                                            .arg(patchCount));
                   });
    connectGuarded(&Busy::instance(), &Busy::progressChanged, this, "showProgress",
                   [this](const QString& text, int value, int maximum) {
                       status_->showProgress(text, value, maximum);
                   });
    new BusyLook(this);
}

void LibrarianWindow::bindPedal() {
    // On a connection change the label is updated first, then the flows are told. The answer to a
    // lost port comes from the flows, which know whether a transfer was running.
    bindPedalLink(portMenu, link_, this, prompts_,
                  {[this](const QString& status) { status_->say(status); },
                   [this](bool isConnected) {
                       showConnection(isConnected);
                       flows_->connectionChanged(isConnected);
                   },
                   [this] { return flows_->portLost(); }});
    link_.setLineHandler([this](const QString& line) { flows_->receivePatchLine(line); });
}

void LibrarianWindow::buildButtons(QGridLayout* grid) {
    sendSetListButton =
        makeColouredButton(QStringLiteral("Send to Pedal"), QStringLiteral("CYAN"), 15, this);
    saveSetListButton =
        makeColouredButton(QStringLiteral("Save to Disk"), QStringLiteral("CYAN"), 20, this);
    loadSetListButton =
        makeColouredButton(QStringLiteral("Load from Disk"), QStringLiteral("CYAN"), 15, this);
    // Both groups have buttons captioned "Send to Pedal", "Save to Disk" and "Load from Disk". The
    // description lets a screen reader tell which group a button belongs to.
    for (QPushButton* b : {sendSetListButton, saveSetListButton, loadSetListButton})
        b->setAccessibleDescription(QStringLiteral("Set List"));
    // Spans all three columns, so the group is centred under the whole window and does not widen
    // the first column alone.
    grid->addWidget(buildButtonFrame(QStringLiteral("Set List"),
                                     {sendSetListButton, saveSetListButton, loadSetListButton}),
                    3, 0, 1, 3, Qt::AlignCenter);

    getPatchesButton =
        makeColouredButton(QStringLiteral("Get from Pedal"), QStringLiteral("YELLOW"), 2, this);
    sendPatchesButton =
        makeColouredButton(QStringLiteral("Send to Pedal"), QStringLiteral("YELLOW"), 8, this);
    savePatchesButton =
        makeColouredButton(QStringLiteral("Save to Disk"), QStringLiteral("YELLOW"), 12, this);
    loadPatchesButton =
        makeColouredButton(QStringLiteral("Load from Disk"), QStringLiteral("YELLOW"), 2, this);
    for (QPushButton* b :
         {getPatchesButton, sendPatchesButton, savePatchesButton, loadPatchesButton})
        b->setAccessibleDescription(QStringLiteral("Patches"));
    auto* patchButtons =
        buildButtonFrame(QStringLiteral("Patches"), {getPatchesButton, sendPatchesButton,
                                                     savePatchesButton, loadPatchesButton});
    // The extra widget gives the group 5 pixels of room at either side, which the grid cannot set
    // for a single cell.
    auto* patchCell = new QWidget(this);
    auto* patchCellLayout = new QHBoxLayout(patchCell);
    patchCellLayout->setContentsMargins(5, 0, 5, 0);
    patchCellLayout->addWidget(patchButtons);
    grid->addWidget(patchCell, 4, 0, 1, 3, Qt::AlignCenter);
}

void LibrarianWindow::buildPortRow(QGridLayout* grid, const PortLister& lister) {
    serialPortLabel = new QLabel(QStringLiteral("Select Serial Port"), this);
    serialPortLabel->setFont(fonts_.helv16);
    grid->addWidget(serialPortLabel, 5, 0, Qt::AlignCenter);

    portMenu = new PortChooser(lister, this);
    // Ties the label to the chooser for screen readers; the label's text has no shortcut letter
    // that would move the focus.
    serialPortLabel->setBuddy(portMenu);
    auto* menuCell = new QWidget(this);
    auto* menuLayout = new QHBoxLayout(menuCell);
    menuLayout->setContentsMargins(0, 5, 0, 5);
    menuLayout->addWidget(portMenu);
    grid->addWidget(menuCell, 5, 1, Qt::AlignCenter);

    connectedLabel = new QLabel(this);
    connectedLabel->setFont(fonts_.helv16);
    grid->addWidget(connectedLabel, 5, 2, Qt::AlignCenter);
    showConnection(false);
    // The text is the same, spaces included, as the one showConnection passes. Change the two
    // together, or the reserved width no longer fits what is shown.
    reserveStatusWidth(connectedLabel, QStringLiteral("  Connected  "));
}

void LibrarianWindow::bindClick(QPushButton* button, const char* name,
                                void (LibrarianWindow::*handler)()) {
    // The lambda takes no argument, which drops the checked flag that clicked carries; the
    // handlers have no parameter for it.
    connectGuarded(button, &QPushButton::clicked, this, name,
                   [this, handler] { (this->*handler)(); });
}

void LibrarianWindow::holdInputForEdit(bool hold) {
    // The name editor has the keyboard; the rest of the window ignores clicks and keys until
    // Enter or Escape. The hold sits on those widgets alone: the window itself, which the window
    // system hands every input first, must still pass it on to the editor.
    if (!hold) {
        // Deleting a null pointer does nothing, so an edit that ends with no hold in place does no
        // harm here.
        delete editHold_;
        return;
    }
    if (editHold_)
        return;
    // The editor open is the set list's or the Patches list's (renaming a patch).
    QWidget* editor = listBox2->editor() ? listBox2->editor() : listBox1->editor();
    // Made once per edit: a second start while a hold exists has already returned above.
    editHold_ = new InputHold(this);
    // The search goes through all levels and also finds children that are windows of their own;
    // the window() test leaves those usable. isAncestorOf does not count the editor itself, hence
    // the separate comparison. With no editor open, every widget in this window is held.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->window() == this && w != editor && !(editor && editor->isAncestorOf(w)))
            editHold_->hold(w);
    }
}

void LibrarianWindow::closeEvent(QCloseEvent* event) {
    // Closing while a name is being edited drops the edit, as Escape would, and closes.
    listBox2->cancel_edit();
    // Either list may have the editor open, so both are cancelled, and before the set list is
    // asked about unsaved changes.
    listBox1->cancel_edit();
    // A set list is not kept anywhere but in its file: one that was neither saved nor sent is
    // asked about.
    if (setListPane_->unsavedChanges()) {
        const auto answer = prompts_.choose(
            QStringLiteral("Warning"),
            QStringLiteral("The Set List has changes that were neither saved nor sent. Save it "
                           "before closing?"),
            {QStringLiteral("Save…"), QStringLiteral("Close without Saving")});
        // No answer keeps the window open, and so does "Save…" (0) when the save did not go
        // through. "Close without Saving" (1) goes on without calling saveSetList.
        if (!answer || (*answer == 0 && !setListPane_->saveSetList())) {
            // Leaves before the history is asked to keep anything, so a close called off here adds
            // no snapshot.
            event->ignore();
            return;
        }
    }
    // Changes neither saved nor sent are not lost: the history keeps them. Closing may wait a
    // moment for another program's write.
    if (bank_.unsavedChanges())
        history_->keep(SnapshotKind::close, QString(), patchList, true, 2000);
    QWidget::closeEvent(event);
}

void LibrarianWindow::showTitle() {
    setWindowTitle(bank_.unsavedChanges() ? title_ + QStringLiteral(" *") : title_);
}

QGroupBox* LibrarianWindow::buildHelpFrame() {
    auto* frame = new QGroupBox(QStringLiteral("Help"), this);
    frame->setFont(fonts_.helv12);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(5, 5, 5, 5);
    msg = new QLabel(helpText, frame);
    msg->setFont(fonts_.helv12);
    msg->setWordWrap(true);
    msg->setContentsMargins(5, 5, 5, 5);
    // Plain text shows "<Control>" in the help as typed; as rich text it could be taken for a tag
    // and vanish.
    msg->setTextFormat(Qt::PlainText);
    msg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The width follows the font: 44 times the width of a zero, so 308 pixels where a zero takes
    // 7.
    msg->setFixedWidth(QFontMetrics(fonts_.helv12).horizontalAdvance(QLatin1Char('0')) * 44);
    // The width is fixed, so the wrapped text's height is known now; the window's fitted size
    // does not ask a label for its height at a given width, so it is told.
    msg->setMinimumHeight(msg->heightForWidth(msg->width()));
    layout->addWidget(msg);
    return frame;
}

QGroupBox* LibrarianWindow::buildButtonFrame(const QString& caption,
                                             const QList<QPushButton*>& buttons) {
    auto* frame = new QGroupBox(caption, this);
    frame->setFont(fonts_.helv12Bold);
    frame->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 4px groove palette(mid); margin-top: 1.2em; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"));
    auto* layout = new QHBoxLayout(frame);
    // Makes 9 pixels on each side; the 4 equals the border width in the style sheet above.
    layout->setContentsMargins(5 + 4, 5 + 4, 5 + 4, 5 + 4);
    for (QPushButton* b : buttons) {
        // The layout makes the buttons children of the frame, whose bold font would pass down to
        // them. A font set on the button itself takes precedence.
        b->setFont(fonts_.helv12);
        layout->addWidget(b);
    }
    return frame;
}

void LibrarianWindow::showConnection(bool isConnected) {
    showConnectionStatus(connectedLabel, isConnected, QStringLiteral("  Connected  "));
}

} // namespace kv
