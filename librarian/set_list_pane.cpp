// The Set List pane: its rows, its gestures, and the set list to and from disk.

#include "librarian/set_list_pane.h"

#include "common/prompts.h"
#include "core/bank.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/settings.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wording.h"
#include "librarian/pane_frame.h"
#include "librarian/patch_list_box.h"
#include "librarian/patch_row_delegate.h"
#include "librarian/status_row.h"

#include <QColor>
#include <QDate>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLocale>
#include <QMimeData>
#include <QSignalBlocker>

#ifdef KV_HAVE_PRINTING
#include <QPrintDialog>
#include <QPrinter>
#endif

namespace kv {

namespace {
// Only trace lines use this: it keeps "no remembered position" apart from position 0, which is a
// real row.
QString positionText(std::optional<int> position) {
    return position ? QString::number(*position) : QStringLiteral("None");
}
} // namespace

// The model keeps a reference and no rows of its own, so it cannot notice a change by itself:
// whoever changes the set list must call refresh or refreshRow afterwards.
SetListModel::SetListModel(const SetList& setList, QObject* parent)
    : QAbstractListModel(parent), setList_(setList) {}

int SetListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is an entry, and entries have no children.
    return parent.isValid() ? 0 : static_cast<int>(setList_.entries().size());
}

QVariant SetListModel::data(const QModelIndex& index, int role) const {
    // A view may still ask for a row that has just been removed, before the reset reaches it; at()
    // must not see that index.
    if (!index.isValid() || index.row() >= setList_.entries().size())
        return {};
    const SetListEntry& e = setList_.entries().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return e.name;
    case PedalSlotRole:
        // Counted from the row, not from the entry's own slot: the third entry shows firstPatch +
        // 2 wherever its patch lies in the bank, and moves up by one when an entry above it is
        // removed.
        return firstPatch + index.row();
    case Qt::ForegroundRole:
        // The entry was made from a patch that another was pasted over.
        return e.patchReplaced ? QVariant(markColour) : QVariant();
    case Qt::ToolTipRole:
        return e.patchReplaced
                   ? QVariant(QStringLiteral("Slot %1 now holds another patch than "
                                             "when this entry was made.")
                                  .arg(e.slot))
                   : QVariant(QStringLiteral("Goes to slot %1 of the pedal; the patch of slot %2.")
                                  .arg(firstPatch + index.row())
                                  .arg(e.slot));
    // The pane's delegate is also given Qt::UserRole + 90 and + 91; this model has no case for
    // them, so they come back as an empty QVariant.
    default:
        return {};
    }
}

// Only for a change that leaves the number of rows as it was; after an entry is added or removed
// the views need refresh().
void SetListModel::refreshRow(int row) {
    emit dataChanged(index(row), index(row));
}

void SetListModel::refresh() {
    // Nothing stands between the two calls because the set list has already changed. The pair
    // makes the views drop their indexes and read again, and the highlight is lost with them.
    beginResetModel();
    endResetModel();
}

namespace {
// The Set List list, which also takes patches dragged from the Patches list of this program.
class SetListBox : public EditableListbox {
  public:
    using EditableListbox::EditableListbox;
    // Set by the pane. The row may equal count(), one past the last entry, which means "at the
    // end".
    std::function<void(const QList<int>& dropped, int row)> patchesDropped;

  protected:
    // The row under the pointer, which the dropped entries push down. With three entries, a drop
    // on the second gives 1 and a drop in the empty space below gives 3.
    int dropRowAt(const QPoint& position) const {
        const int row = indexAt(position).row();
        return row < 0 ? count() : row; // below the last row: at the end
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (PatchListBox::draggedSlots(event->mimeData()).isEmpty()) {
            event->ignore();
            return;
        }
        // The action is forced to a copy, whatever the drag proposes, so the Patches list keeps
        // its patches. It is followed by accept() because acceptProposedAction() would put the
        // proposed action back.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    // Answered here as on entering, without the base class, which would judge the drag by the
    // model's own drop support.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (PatchListBox::draggedSlots(event->mimeData()).isEmpty()) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        const QList<int> dropped = PatchListBox::draggedSlots(event->mimeData());
        // With nobody set to take the patches the drop is refused, so the drag's source is not
        // told that it succeeded.
        if (dropped.isEmpty() || !patchesDropped) {
            event->ignore();
            return;
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
        patchesDropped(dropped, dropRowAt(event->position().toPoint()));
    }
};
} // namespace

// The list and the model are children of the pane. The model can be given setList here because
// members are built in the order of their declaration, and setList is declared before model_.
SetListPane::SetListPane(const Bank& bank, Prompts& prompts, StatusRow& status, const Fonts& fonts,
                         QWidget* parent)
    : QGroupBox(QStringLiteral("Set List"), parent), list(new SetListBox(this)),
      model_(new SetListModel(setList, this)), bank_(bank), prompts_(prompts), status_(status) {
    list->setModel(model_);
    list->setAccessibleName(QStringLiteral("Set List"));
    frameList(this, list, fonts);
    // Each entry's pedal slot before its name, in the Patches list's quiet numbers.
    list->setItemDelegate(new PatchRowDelegate(SetListModel::PedalSlotRole, Qt::UserRole + 90,
                                               Qt::UserRole + 91, list));
    list->setAcceptDrops(true);
    list->setDropIndicatorShown(true);
    // The cast holds because the constructor itself made the list as a SetListBox; the header
    // knows it only as an EditableListbox. This is a plain callback, not a signal, so it calls
    // guarded() itself where the gestures use connectGuarded.
    static_cast<SetListBox*>(list)->patchesDropped = [this](const QList<int>& dropped, int row) {
        guarded("set list drop", [&] { dropPatches(dropped, row); });
    };
    bindGestures();
}

void SetListPane::bindGestures() {
    // The remove gesture is a right double click on every system.
    connectGuarded(list, &GestureListBox::rightDoubleClicked, this, "setListDoubleClick",
                   [this] { setListDoubleClick(); });
    connectGuarded(list, &GestureListBox::controlLeftPressed, this, "clearSelectionClickEvent",
                   [this] { clearSelectionClickEvent(); });
    // This also comes when the highlight goes away. Then highlighted() is not sent, and clickEvent
    // leaves the remembered position alone.
    connectGuarded(list, &GestureListBox::rowSelectionChanged, this, "clickEvent", [this] {
        if (list->selectedRow() >= 0)
            emit highlighted();
        clickEvent();
    });
    // Clicking an entry to edit it can also make its row the remembered position. Forgetting it
    // here sends the next patch to the end instead of above the edited entry.
    connectGuarded(list, &EditableListbox::editStarted, this, "_start_edit",
                   [this] { setList.forget(); });
    connectGuarded(list, &EditableListbox::edited, this, "accept_edit",
                   [this](int row, const QString& name) {
                       // The name goes into the set list first, since the model reads it from
                       // there when the row is refreshed.
                       setList.rename(row, name);
                       model_->refreshRow(row);
                   });
    // Entries follow their patches.
    connectGuarded(&bank_, &Bank::patchesMoved, this, "set list follows",
                   [this](const QList<int>& slotAfter) {
                       setList.followPatches(slotAfter);
                       showRows();
                   });
    connectGuarded(&bank_, &Bank::patchesReplaced, this, "set list marks",
                   [this](const QList<int>& which, bool replaced) {
                       // One signal both sets and clears marks, as its flag says; the rows are
                       // rebuilt for the colour and the tooltip.
                       setList.markReplaced(which, replaced);
                       showRows();
                   });
    // A mark goes once the slot holds the entry's patch again.
    connectGuarded(&bank_, &Bank::changed, this, "set list marks back", [this] {
        // Rebuilding costs the user the highlight, so it is done only when a mark really went, not
        // at each change of the bank.
        if (setList.unmarkWhereBack(bank_.records()))
            showRows();
    });
}

// Asks about one marked entry at a time. Cancelling stops the send but does not take back earlier
// answers: entries already renamed or removed stay so.
bool SetListPane::resolveReplaced() {
    // The bound is read again on each turn because a removal below shortens the list.
    for (int position = 0; position < setList.insertIndex(); ++position) {
        const SetListEntry entry = setList.entries().at(position);
        if (!entry.patchReplaced)
            continue;
        // Made sendable before the question, so the name the user agrees to is the one the entry
        // gets. value() gives an empty record for a slot outside the bank.
        const QString now = sendableName(patchName(bank_.records().value(entry.slot))).name;
        const auto answer = prompts_.choose(
            QStringLiteral("Warning"),
            QStringLiteral("Entry %1 \"%2\" names slot %3, which now holds \"%4\": send it as "
                           "\"%4\", remove it, or cancel.")
                .arg(position + 1)
                .arg(entry.name.trimmed())
                .arg(entry.slot)
                .arg(now.trimmed()),
            {QStringLiteral("Send as \"%1\"").arg(now.trimmed()), QStringLiteral("Remove it")});
        if (!answer)
            return false;
        if (*answer == 0) {
            setList.renameToPatch(position, now);
        } else {
            setList.removeAt(position);
            // The next entry has moved into this place. Removing position 1 of three steps back to
            // 0, and the loop's ++ returns to 1, where the former third entry now is; without this
            // it would be skipped.
            --position;
        }
        // Done after each answer, so the list behind the next question already shows the last one.
        showRows();
    }
    return true;
}

void SetListPane::showRows() {
    // Rebuilding the rows is not a click: it must not run clickEvent.
    const QSignalBlocker block(list);
    // The blocker silences what the list sends, not what the model sends, so the reset still
    // reaches the view.
    model_->refresh();
}

void SetListPane::addPatch(int slot, const QString& patchName) {
    // Checked before the slot, so a full list is reported even when no patch was highlighted.
    if (setList.isFull()) {
        prompts_.popupInfo(
            QStringLiteral("The Set List is full! Set List can hold a maximum of %1 entries")
                .arg(SetList::capacity));
        return;
    }
    trace(QStringLiteral("setListSelection = %1, insertIndex = %2")
              .arg(positionText(setList.setListSelection()))
              .arg(setList.insertIndex()));
    if (slot < 0)
        return; // a double click beside the rows highlights nothing
    const SendableName name = sendableName(patchName);
    // The entry is in the list before either message below appears; the messages only tell of the
    // new name and ask nothing.
    setList.add(slot, name.name, bank_.records().value(slot));
    showRows();
    // At most one message: a name changed for its first word is reported as that, even if
    // characters were replaced too.
    if (!name.word.isEmpty()) {
        const auto word = lineStartWordOf(name.word);
        // The texts go in through a single arg() call, so a name that itself holds something like
        // %1 is not taken for a place to fill.
        prompts_.popupInfo(
            QStringLiteral("The name of patch %1 begins with \"%2\", %3.\n"
                           "The entry is named \"%4\" instead; double-click it to change the name.")
                .arg(slot)
                .arg(name.word, word ? word->meaning : QString(), name.name));
    } else if (!name.replaced.isEmpty()) {
        prompts_.popupInfo(
            QStringLiteral(
                "The name of patch %1 holds characters that a set list cannot carry: %2.\n"
                "The entry is named \"%3\" instead; double-click it to change the name.")
                .arg(slot)
                .arg(describeCharacters(name.replaced), name.name));
    }
}

// Sets the remembered position anew for each patch and lets addPatch do the rest. Two patches
// dropped on row 2 of four entries go in at 2 and then 3; dropped below the last row, both are
// appended.
void SetListPane::dropPatches(const QList<int>& dropped, int row) {
    for (int i = 0; i < dropped.size(); ++i) {
        const int slot = dropped.at(i);
        // Slots outside the bank, or holding only a placeholder, have no patch to make an entry
        // from.
        if (slot < 0 || slot >= bank_.records().size() || isPlaceholder(bank_.records().at(slot)))
            continue;
        if (row + i < setList.insertIndex())
            setList.remember(row + i);
        else
            setList.forget();
        // Read before the call, since addPatch may itself fill the last place. With one place left
        // and three patches dropped, the first goes in, the second brings the "full" message, and
        // the loop ends there, so the message comes once.
        const bool full = setList.isFull();
        addPatch(slot, patchName(bank_.records().at(slot))); // says so when it is full
        if (full)
            break;
    }
    // The drop leaves no position behind: the next double click in the Patches list adds at the
    // end.
    setList.forget();
}

void SetListPane::setListDoubleClick() {
    if (list->count() == 0) {
        prompts_.popupInfo(QStringLiteral("Sorry, the list is empty!\nNothing to remove"));
        return;
    }
    // Both a remembered position and a highlighted row are needed, and the highlighted row is the
    // one removed. After a Control + left click the position is forgotten, so nothing goes.
    if (!setList.setListSelection())
        return;
    const int highlighted = list->selectedRow();
    if (highlighted < 0)
        return;
    setList.removeAt(highlighted);
    showRows();
}

void SetListPane::clickEvent() {
    if (setList.isEmpty())
        return;
    // With no row highlighted the earlier position is kept; forgetting it is left to
    // clearSelectionClickEvent and the other callers of forget().
    if (const int highlighted = list->selectedRow(); highlighted >= 0)
        setList.remember(highlighted);
    trace(QStringLiteral("You clicked item %1 in the Set List listbox")
              .arg(positionText(setList.setListSelection())));
}

void SetListPane::clearSelectionClickEvent() {
    // The position is read before it is forgotten below, as it tells which row to deselect. The
    // row is checked because the list may no longer have it.
    if (const auto position = setList.setListSelection()) {
        if (const QModelIndex row = list->rowIndex(*position); row.isValid()) {
            // Taking the highlight off is not a click either: unblocked, it could run clickEvent.
            const QSignalBlocker block(list);
            list->selectionModel()->select(row, QItemSelectionModel::Deselect);
        }
    }
    setList.forget();
}

void SetListPane::saveSetListClick() {
    saveSetList();
}

// False covers an empty list, a cancelled file choice and a failed write alike; the user has been
// told of the first here.
bool SetListPane::saveSetList() {
    trace(QStringLiteral("Save Set List to Computer"));
    if (setList.isEmpty()) {
        prompts_.popupInfo(QStringLiteral("The Set List is empty. There's nothing to save"));
        return false;
    }
    const auto path = chooseSaveFile(prompts_, textFileFilter);
    if (!path)
        return false;
    if (!writeTextFileOrTell(prompts_, *path, formatSetListFile(setList.entries()),
                             QStringLiteral("The Set List")))
        return false;
    // Only after the write succeeded: marking earlier would make unsavedChanges() deny entries
    // that are on no disk.
    markSaved();
    status_.say(
        QStringLiteral("Saved the Set List (%1) to %2.")
            .arg(counted(setList.insertIndex(), QStringLiteral("entry"), QStringLiteral("entries")),
                 *path));
    return true;
}

namespace {
// The title is stored under this key between runs; with another key the last title would no longer
// be offered.
const QString stageTitleKey = QStringLiteral("setList/stageTitle");
const FileFilter pdfFileFilter{QStringLiteral("PDF files"), QStringLiteral("*.pdf")};
} // namespace

std::optional<StageSheet> SetListPane::askStageSheet() {
    // The sheet is built twice: first with an empty title, only to learn whether there can be one,
    // then with the title the user typed.
    QString refusal;
    // Told first, before the user types a title for a page there cannot be.
    if (!sendableStageSheet(QString(), QDate::currentDate(), bank_.records(), setList.entries(),
                            &refusal)) {
        prompts_.popupInfo(refusal);
        return std::nullopt;
    }
    const auto title = prompts_.askText(
        QStringLiteral("Set List for the Stage"),
        QStringLiteral("The show's name, at the top of each page:"),
        toolSettings().value(stageTitleKey, QStringLiteral("Set List")).toString());
    if (!title) {
        trace(QStringLiteral("User cancelled"));
        return std::nullopt;
    }
    // Kept as soon as it is typed, so the title is offered again even if the user then cancels the
    // file or print dialog.
    QSettings settings = toolSettings();
    settings.setValue(stageTitleKey, title->trimmed());
    return sendableStageSheet(title->trimmed(), QDate::currentDate(), bank_.records(),
                              setList.entries(), &refusal);
}

void SetListPane::exportSetListPdfClick() {
    trace(QStringLiteral("Export Set List as PDF"));
    const auto sheet = askStageSheet();
    if (!sheet)
        return;
    // The sheet's title is the suggested file name: "Spring Show" offers "Spring Show.pdf".
    const auto path =
        chooseSaveFile(prompts_, pdfFileFilter, sheet->title + QStringLiteral(".pdf"));
    if (!path)
        return;
    QString error;
    if (!writeStageSheetPdf(*path, *sheet, pageSizeFor(QLocale::system()), &error)) {
        prompts_.popupError(
            QStringLiteral("The set list could not be written to %1:\n%2").arg(*path, error));
        return;
    }
    status_.say(
        QStringLiteral("Wrote the set list for the stage (%1) to %2.")
            .arg(counted(sheet->lines.size(), QStringLiteral("entry"), QStringLiteral("entries")),
                 *path));
}

bool SetListPane::canPrint() {
#ifdef KV_HAVE_PRINTING
    return true;
#else
    return false;
#endif
}

// In a build without printing this only writes the trace line; canPrint() tells callers which
// build it is.
void SetListPane::printSetListClick() {
    trace(QStringLiteral("Print Set List"));
#ifdef KV_HAVE_PRINTING
    const auto sheet = askStageSheet();
    if (!sheet)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(sheet->title);
    printer.setPageSize(QPageSize(pageSizeFor(QLocale::system())));
    // 40 points are 40/72 inch, about 14 mm, on each side. Size and margins are set before the
    // dialog opens, so it starts from them.
    printer.setPageMargins(QMarginsF(40, 40, 40, 40), QPageLayout::Point);
    // The dialog needs a parent to stay in front of; the pane's own window serves when the prompts
    // name none.
    QPrintDialog dialog(&printer, prompts_.dialogOwner() ? prompts_.dialogOwner() : window());
    dialog.setWindowTitle(QStringLiteral("Print Set List"));
    if (dialog.exec() != QDialog::Accepted) {
        trace(QStringLiteral("User cancelled"));
        return;
    }
    // Two checks, because painting can run through while the printer itself ends in an error
    // state.
    if (!paintStageSheet(printer, *sheet) || printer.printerState() == QPrinter::Error) {
        prompts_.popupError(QStringLiteral("The set list could not be printed on %1.")
                                .arg(printer.outputFileName().isEmpty()
                                         ? printer.printerName()
                                         : printer.outputFileName()));
        return;
    }
    // When the user prints to a file, outputFileName() is not empty, and the file is named instead
    // of the printer.
    status_.say(
        QStringLiteral("The set list for the stage (%1) went to %2.")
            .arg(counted(sheet->lines.size(), QStringLiteral("entry"), QStringLiteral("entries")),
                 printer.outputFileName().isEmpty() ? printer.printerName()
                                                    : printer.outputFileName()));
#endif
}

void SetListPane::loadSetListClick() {
    trace(QStringLiteral("Load Set List from Computer"));
    // If patchesLoaded was never set, the check is passed over and loading goes on.
    if (patchesLoaded && !patchesLoaded()) {
        prompts_.popupInfo(
            QStringLiteral("The Patches List is not Loaded\nUse the 'Load from Disk' or "
                           "'Get from Pedal' buttons to load patches."));
        return;
    }
    const auto lines = openTextFile(prompts_, QStringLiteral("Select a 'Set List' file to open"),
                                    textFileFilter, setListFileLines);
    if (!lines)
        return;
    const SetListFileContent file = parseSetListFile(*lines);
    if (!lines->isEmpty())
        trace(file.firstLine);
    // Nothing has been changed up to here, so a refused file leaves the present set list as it
    // was.
    if (file.status != SetListFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable set list file"));
        prompts_.popupError(setListFileRefusalText(file));
        return;
    }
    // The count is optional and is read only now that the status is Ok.
    trace(QStringLiteral("There are: %1 entries in the SetList").arg(*file.count));
    for (int i = 0; i < file.entries.size(); ++i) {
        const SetListEntry& e = file.entries.at(i);
        trace(QStringLiteral("List entry number: %1 uses patch number: %2").arg(i).arg(e.slot));
        trace(QStringLiteral("Patch name is: <%1> and it's length is: %2")
                  .arg(e.name)
                  .arg(e.name.size()));
    }
    setList.replace(file.entries);
    // After replace(), because it copies what the set list holds at that moment; in the other
    // order the loaded entries would count as unsaved.
    markSaved();
    showRows();
}

} // namespace kv
