// The Set List pane: its gestures, and the Set List group's buttons.

#include "librarian/librarian_window.h"

#include "core/paced_sender.h"
#include "core/patch_transfer.h"

#include "core/busy.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wording.h"
#include "history/history_store.h"

#include <QColor>
#include <QSignalBlocker>

namespace kv {

namespace {
QString positionText(std::optional<int> position) {
    return position ? QString::number(*position) : QStringLiteral("None");
}
} // namespace

void LibrarianWindow::showSetListRows() {
    // Rebuilding the rows is not a click: it must not run clickEvent.
    const QSignalBlocker block(listBox2);
    listBox2->clear();
    for (const SetListEntry& e : setList.entries()) {
        auto* row = new QListWidgetItem(e.name);
        if (e.patchReplaced) {
            // The entry was made from a patch that another was pasted over.
            row->setForeground(QColor(0xB3, 0x47, 0x00));
            row->setToolTip(QStringLiteral("Slot %1 now holds another patch than when this entry "
                                           "was made.")
                                .arg(e.slot));
        }
        listBox2->addItem(row);
    }
}

void LibrarianWindow::patchListDoubleClick() {
    if (listBox1->count() == 0) {
        prompts_.popupInfo(
            QStringLiteral("Sorry, the list is empty!\nClick 'Load from Disk' or 'Get from Pedal' "
                           "to populate the Patches list."));
        return;
    }
    if (setList.isFull()) {
        prompts_.popupInfo(
            QStringLiteral("The Set List is full! Set List can hold a maximum of %1 entries")
                .arg(SetList::capacity));
        return;
    }
    trace(QStringLiteral("setListSelection = %1, insertIndex = %2")
              .arg(positionText(setList.setListSelection()))
              .arg(setList.insertIndex()));
    const QList<QListWidgetItem*> picked = listBox1->selectedItems();
    if (picked.isEmpty())
        return; // a double click beside the rows highlights nothing
    // The slot whose record the row shows, which is not always the row's number: the pedal may
    // skip or repeat a slot, or send a record unasked.
    const int slot = picked.first()->data(slotRole).toInt();
    const SendableName name = sendableName(picked.first()->text());
    setList.add(slot, name.name);
    showSetListRows();
    if (!name.word.isEmpty()) {
        const auto word = lineStartWordOf(name.word);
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

void LibrarianWindow::setListDoubleClick() {
    if (listBox2->count() == 0) {
        prompts_.popupInfo(QStringLiteral("Sorry, the list is empty!\nNothing to remove"));
        return;
    }
    if (!setList.setListSelection())
        return;
    const QList<QListWidgetItem*> highlighted = listBox2->selectedItems();
    if (highlighted.isEmpty())
        return;
    setList.removeAt(listBox2->row(highlighted.first()));
    showSetListRows();
}

void LibrarianWindow::clickEvent() {
    if (setList.isEmpty())
        return;
    const QList<QListWidgetItem*> highlighted = listBox2->selectedItems();
    if (!highlighted.isEmpty())
        setList.remember(listBox2->row(highlighted.first()));
    trace(QStringLiteral("You clicked item %1 in the Set List listbox")
              .arg(positionText(setList.setListSelection())));
}

void LibrarianWindow::clearSelectionClickEvent() {
    if (const auto position = setList.setListSelection()) {
        if (QListWidgetItem* row = listBox2->item(*position)) {
            const QSignalBlocker block(listBox2);
            row->setSelected(false);
        }
    }
    setList.forget();
}

void LibrarianWindow::sendSetListClick() {
    trace(QStringLiteral("Send Set List to Pedal"));
    if (refuseWhileReceiving())
        return;
    const int n = setList.insertIndex();
    if (n == 0) {
        prompts_.popupInfo(QStringLiteral("The Set List is empty. There's nothing to send!"));
        return;
    }
    if (!link_.identified()) {
        prompts_.popupInfo(notConnectedMsg);
        return;
    }
    const SetListSend send = setListSendMessages(patchList, setList.entries());
    if (send.refusal != SetListSend::Refusal::None) {
        prompts_.popupInfo(setListRefusalText(send, setList.entries()));
        return;
    }
    if (!prompts_.confirm(QStringLiteral("Warning"),
                          QStringLiteral("This will overwrite patches %1 to %2")
                              .arg(firstPatch)
                              .arg(firstPatch + n - 1)))
        return;
    trace(QStringLiteral("Sending %1 patches to the pedal.").arg(n));
    const SendOutcome outcome = session_.sendSetList(setList.entries());
    showPedalStatus(outcome.result == SendOutcome::Result::Sent
                        ? QStringLiteral("Sent the set list (%1).")
                              .arg(counted(n, QStringLiteral("entry"), QStringLiteral("entries")))
                        : QString());
    if (outcome.result == SendOutcome::Result::Sent)
        verifyIfAsked();
    else
        prompts_.popupError(outcome.failure);
}

void LibrarianWindow::saveSetListClick() {
    trace(QStringLiteral("Save Set List to Computer"));
    if (setList.isEmpty()) {
        prompts_.popupInfo(QStringLiteral("The Set List is empty. There's nothing to save"));
        return;
    }
    const auto path = chooseSaveFile(prompts_, textFileFilter);
    if (!path)
        return;
    if (writeTextFileOrTell(prompts_, *path, formatSetListFile(setList.entries()),
                            QStringLiteral("The Set List")))
        showActivity(QStringLiteral("Saved the Set List (%1) to %2.")
                         .arg(counted(setList.insertIndex(), QStringLiteral("entry"),
                                      QStringLiteral("entries")),
                              *path));
}

void LibrarianWindow::loadSetListClick() {
    trace(QStringLiteral("Load Set List from Computer"));
    if (!patchesLoaded) {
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
    if (file.status != SetListFileContent::Status::Ok) {
        traceError(QStringLiteral("Not a usable set list file"));
        prompts_.popupError(setListFileRefusalText(file));
        return;
    }
    trace(QStringLiteral("There are: %1 entries in the SetList").arg(*file.count));
    for (int i = 0; i < file.entries.size(); ++i) {
        const SetListEntry& e = file.entries.at(i);
        trace(QStringLiteral("List entry number: %1 uses patch number: %2").arg(i).arg(e.slot));
        trace(QStringLiteral("Patch name is: <%1> and it's length is: %2")
                  .arg(e.name)
                  .arg(e.name.size()));
    }
    setList.replace(file.entries);
    showSetListRows();
}

} // namespace kv
