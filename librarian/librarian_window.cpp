#include "librarian/librarian_window.h"

#include "history/history_store.h"

#include "common/busy_window.h"
#include "common/elided_label.h"
#include "common/input_hold.h"
#include "common/pedal_binding.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "librarian/patch_row_delegate.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

const QString LibrarianWindow::helpText = QStringLiteral(
    "Double click an item in the 'Patches' list to add it to the end of the 'Set List'.\n\n"
    "Left Double-click an item in the 'Set List' to edit it. Press Enter to finish editing.\n\n"
    "Select then Right Double-click an item in the 'Set List' to remove it.\n\n"
    "Single-click an item in the 'Set List' to highlight it then Double-click an item in the "
    "'Patches' list to insert it into the 'Set List' above the selected item.\n\n"
    "<Control> + Left-click to clear the selection.");

namespace {
// The lists show about 20 characters and 10 rows, which is what the original layout was drawn for.
void sizeList(QListWidget* list, const QFont& font) {
    list->setFont(font);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    const QFontMetrics fm(font);
    const int width = fm.horizontalAdvance(QLatin1Char('0')) * 20 +
                      list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth() + 4;
    const int height = fm.lineSpacing() * 10 + 2 * list->frameWidth() + 4;
    list->setFixedSize(width, height);
}
} // namespace

LibrarianWindow::LibrarianWindow(Prompts& prompts, const PortLister& lister, QWidget* parent)
    : QWidget(parent), prompts_(prompts), fonts_(Fonts::make()), thisOS_(osName()) {

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);

    buildLists(grid);
    buildStatusRow(grid);
    buildButtons(grid);
    buildPortRow(grid, lister);
    bindPedal();
    connectGuarded(&bank_, &Bank::changed, this, "showBank", [this] {
        showBank();
        showTitle();
        updateEditActions();
    });
    buildEditActions();
    openHistory();
    session_.keep = [this](const QString& kind, const QStringList& records) {
        keepBank(kind, link_.device(), records);
    };
    session_.readProgressText = [this](const QString& what, int) { return readProgressText(what); };
    bindClick(sendSetListButton, "sendSetListClick", &LibrarianWindow::sendSetListClick);
    bindClick(saveSetListButton, "saveSetListClick", &LibrarianWindow::saveSetListClick);
    bindClick(loadSetListButton, "loadSetListClick", &LibrarianWindow::loadSetListClick);
    bindClick(getPatchesButton, "getPatchesClick", &LibrarianWindow::getPatchesClick);
    bindClick(sendPatchesButton, "sendPatchesClick", &LibrarianWindow::sendPatchesClick);
    bindClick(savePatchesButton, "savePatchesClick", &LibrarianWindow::savePatchesClick);
    bindClick(loadPatchesButton, "loadPatchesClick", &LibrarianWindow::loadPatchesClick);
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "showBusy",
                   [this](bool busy, const QString& what) { showBusy(busy, what); });
    connectGuarded(&Busy::instance(), &Busy::progressChanged, this, "showProgress",
                   [this](const QString& text, int value, int maximum) {
                       showProgress(text, value, maximum);
                   });
    new BusyLook(this);

    bindGestures();
    title_ = QStringLiteral("Kestova Librarian Version ") + version;
    setupToolWindow(this, title_);
    link_.startPolling();
}

void LibrarianWindow::buildLists(QGridLayout* grid) {
    listBox1 = new PatchListBox(this);
    listBox1->recordOf = [this](int slot) { return patchList.value(slot); };
    listBox1->setAccessibleName(QStringLiteral("Patches"));
    sizeList(listBox1, fonts_.helv14);
    // Slot numbers and marks of what differs from the pedal, in a gutter the list makes room for.
    listBox1->setItemDelegate(
        new PatchRowDelegate(slotRole, standingRole, unsendableRole, listBox1));
    {
        QFont small = fonts_.helv14;
        small.setPointSizeF(small.pointSizeF() * 0.75);
        listBox1->setFixedWidth(listBox1->width() + PatchRowDelegate::gutterWidth(small));
        listBox1->setEditorIndent(PatchRowDelegate::gutterWidth(small)); // the slot stays seen
    }
    listBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    connectGuarded(listBox1, &QWidget::customContextMenuRequested, this, "patch menu",
                   [this](const QPoint& at) {
                       // The menu acts on the row under the pointer, so that row is the one
                       // highlighted.
                       if (QListWidgetItem* row = listBox1->itemAt(at))
                           listBox1->setCurrentItem(row);
                       patchMenu()->popup(listBox1->viewport()->mapToGlobal(at));
                   });
    listBox2 = new EditableListbox(this);
    listBox2->setAccessibleName(QStringLiteral("Set List"));
    sizeList(listBox2, fonts_.helv14);

    grid->addWidget(buildListFrame(QStringLiteral("Patches"), listBox1), 0, 0, Qt::AlignCenter);
    grid->addWidget(buildHelpFrame(), 0, 1);
    grid->addWidget(buildListFrame(QStringLiteral("Set List"), listBox2), 0, 2, Qt::AlignCenter);
}

void LibrarianWindow::buildStatusRow(QGridLayout* grid) {
    // Row 1 shows what a long operation is doing; it keeps its room so the window never jumps.
    auto* busyRow = new QWidget(this);
    auto* busyLayout = new QHBoxLayout(busyRow);
    busyLayout->setContentsMargins(4, 0, 4, 0);
    busyLabel = new ElidedLabel(busyRow); // a long text is cut, never widens the window
    busyLabel->setFont(fonts_.helv12);
    busyBar = new QProgressBar(busyRow);
    busyBar->setTextVisible(false);
    busyBar->setAccessibleName(QStringLiteral("Progress"));
    busyLayout->addWidget(busyLabel, 1);
    busyLayout->addWidget(busyBar, 1);
    historyNote = new QLabel(QStringLiteral("History off"), busyRow);
    historyNote->setFont(fonts_.helv12);
    historyNote->hide();
    busyLayout->addWidget(historyNote);
    // The label keeps the row's height when empty; the bar gives its room to the label when it
    // is not shown, so a long text has the whole row.
    QSizePolicy policy = busyLabel->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    busyLabel->setSizePolicy(policy);
    busyLabel->hide();
    busyBar->hide();
    grid->addWidget(busyRow, 1, 0, 1, 3);
}

void LibrarianWindow::buildButtons(QGridLayout* grid) {
    sendSetListButton =
        makeColouredButton(QStringLiteral("Send to Pedal"), QStringLiteral("CYAN"), 15, this);
    saveSetListButton =
        makeColouredButton(QStringLiteral("Save to Disk"), QStringLiteral("CYAN"), 20, this);
    loadSetListButton =
        makeColouredButton(QStringLiteral("Load from Disk"), QStringLiteral("CYAN"), 15, this);
    for (QPushButton* b : {sendSetListButton, saveSetListButton, loadSetListButton})
        b->setAccessibleDescription(QStringLiteral("Set List"));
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
    reserveStatusWidth(connectedLabel, QStringLiteral("  Connected  "));
}

void LibrarianWindow::bindPedal() {
    bindPedalLink(
        portMenu, link_, this, prompts_,
        {[this](const QString& status) { showActivity(status); },
         [this](bool isConnected) {
             showConnection(isConnected);
             // Another port, or the same one after a failure: what the pedal holds is
             // not known until read. The same pedal keeps what it was seen to agree on.
             const QString device = link_.device();
             const QString serial = portSerialNumber(device);
             const bool samePedal =
                 !pedalDevice_.isEmpty() &&
                 (serial.isEmpty() && pedalSerial_.isEmpty() ? isSamePort(pedalDevice_, device)
                                                             : serial == pedalSerial_);
             bank_.forgetPedal(!isConnected || samePedal);
             if (isConnected) {
                 pedalDevice_ = device;
                 pedalSerial_ = serial;
             }
             showPedalStatus(QString());
             if (isConnected && transferInProgress)
                 dropDump(); // a dump from the previous pick will never finish on this port
         },
         [this] {
             if (!transferInProgress)
                 return false;
             // The dump cannot finish on a port that has gone; the records that came
             // are kept. A transfer that is running reports the failure itself when
             // its write fails.
             const int received = receivedSoFar();
             dropDump();
             if (Busy::instance().isBusy())
                 return false;
             prompts_.popupError(
                 QStringLiteral("The connection to the pedal was lost after %1 of %2 patches.\n"
                                "Check the cable, choose the serial port again and try 'Get from "
                                "Pedal' again.")
                     .arg(received)
                     .arg(patchCount));
             return true;
         }});
    link_.setLineHandler([this](const QString& line) { receivePatchLine(line); });
}

void LibrarianWindow::bindGestures() {
    // The list gestures. The remove gesture is a right double click on every system.
    connectGuarded(listBox1, &GestureListBox::leftDoubleClicked, this, "patchListDoubleClick",
                   [this] { patchListDoubleClick(); });
    connectGuarded(listBox2, &GestureListBox::rightDoubleClicked, this, "setListDoubleClick",
                   [this] { setListDoubleClick(); });
    connectGuarded(listBox2, &GestureListBox::controlLeftPressed, this, "clearSelectionClickEvent",
                   [this] { clearSelectionClickEvent(); });
    connectGuarded(listBox2, &QListWidget::itemSelectionChanged, this, "clickEvent", [this] {
        if (!listBox2->selectedItems().isEmpty())
            listBox1->clearSelection(); // one highlight in the window
        clickEvent();
    });
    connectGuarded(listBox1, &QListWidget::itemSelectionChanged, this, "patch highlight", [this] {
        if (!listBox1->selectedItems().isEmpty())
            listBox2->clearSelection();
    });
    connectGuarded(listBox2, &EditableListbox::editStarted, this, "_start_edit", [this] {
        setList.forget();
        listBox1->clearSelection();
        holdInputForEdit(true);
    });
    connectGuarded(listBox2, &EditableListbox::editEnded, this, "edit ended",
                   [this] { holdInputForEdit(false); });
    connectGuarded(listBox2, &EditableListbox::edited, this, "accept_edit",
                   [this](int row, const QString& name) { setList.rename(row, name); });
}

void LibrarianWindow::bindClick(QPushButton* button, const char* name,
                                void (LibrarianWindow::*handler)()) {
    connectGuarded(button, &QPushButton::clicked, this, name,
                   [this, handler] { (this->*handler)(); });
}

void LibrarianWindow::holdInputForEdit(bool hold) {
    // The name editor has the keyboard; the rest of the window ignores clicks and keys until
    // Enter or Escape. The hold sits on those widgets alone: the window itself, which the window
    // system hands every input first, must still pass it on to the editor.
    if (!hold) {
        delete editHold_;
        return;
    }
    if (editHold_)
        return;
    // The editor open is the set list's or the Patches list's (renaming a patch).
    QWidget* editor = listBox2->editor() ? listBox2->editor() : listBox1->editor();
    editHold_ = new InputHold(this);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->window() == this && w != editor && !(editor && editor->isAncestorOf(w)))
            editHold_->hold(w);
    }
}

LibrarianWindow::~LibrarianWindow() = default;

void LibrarianWindow::closeEvent(QCloseEvent* event) {
    // Closing while a name is being edited drops the edit, as Escape would, and closes.
    listBox2->cancel_edit();
    listBox1->cancel_edit();
    // Changes neither saved nor sent are not lost: the history keeps them. Closing may wait a
    // moment for another program's write.
    if (bank_.unsavedChanges()) {
        if (history_)
            history_->setLockWait(2000);
        keepBank(SnapshotKind::close, QString(), patchList, true);
    }
    QWidget::closeEvent(event);
}

void LibrarianWindow::showActivity(const QString& text) {
    if (Busy::instance().isBusy())
        return; // the busy work owns the row meanwhile
    busyLabel->setText(text);
    busyLabel->setVisible(!text.isEmpty());
    busyBar->setVisible(false);
}

QGroupBox* LibrarianWindow::buildListFrame(const QString& caption, QListWidget* list) {
    auto* frame = new QGroupBox(caption, this);
    frame->setFont(fonts_.helv12Bold);
    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->addWidget(list, 0, 0);
    list->setFont(fonts_.helv14);
    return frame;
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
    msg->setTextFormat(Qt::PlainText);
    msg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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
    layout->setContentsMargins(5 + 4, 5 + 4, 5 + 4, 5 + 4);
    for (QPushButton* b : buttons) {
        b->setFont(fonts_.helv12);
        layout->addWidget(b);
    }
    return frame;
}

void LibrarianWindow::showConnection(bool isConnected) {
    showConnectionStatus(connectedLabel, isConnected, QStringLiteral("  Connected  "));
}

void LibrarianWindow::showBusy(bool busy, const QString& what) {
    busyLabel->setText(what);
    busyLabel->setVisible(busy);
    busyBar->setVisible(false);
    setCursor(busy ? Qt::BusyCursor : Qt::ArrowCursor);
    if (!busy && transferInProgress)
        showActivity(
            QStringLiteral("Receiving patches: %1 of %2").arg(receivedSoFar()).arg(patchCount));
}

void LibrarianWindow::showProgress(const QString& text, int value, int maximum) {
    busyLabel->setText(text);
    busyLabel->setVisible(true);
    busyBar->setVisible(maximum > 0);
    if (maximum > 0) {
        busyBar->setRange(0, maximum);
        busyBar->setValue(value);
    }
}

} // namespace kv
