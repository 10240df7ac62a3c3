#pragma once

#include "common/tool_frame.h"
#include "core/set_list.h"
#include "librarian/editable_listbox.h"
#include "sheet/set_list_sheet.h"

#include <QAbstractListModel>
#include <QGroupBox>

#include <functional>
#include <optional>

namespace kv {

class Bank;
class Prompts;
class StatusRow;

// The set list's rows: each entry's name, and a mark with a tooltip where another patch was put
// over the slot it was made from.
class SetListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // The pedal slot an entry goes to (65 on), drawn before its name as the Patches list draws
    // a patch's slot.
    static constexpr int PedalSlotRole = Qt::UserRole;

    explicit SetListModel(const SetList& setList, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The set list changed: every row is read again.
    void refresh();
    // One entry changed in place (its name): that row alone, so the highlight stays.
    void refreshRow(int row);

  private:
    const SetList& setList_;
};

// The Set List pane: the list the user builds from the Patches list, its gestures (a left double
// click edits a name, a right double click removes the highlighted entry, Control + left click
// clears the highlight, a click remembers where the next patch goes), and the set list to and
// from disk. Entries follow their patches when the bank's patches move.
class SetListPane : public QGroupBox {
    Q_OBJECT
  public:
    SetListPane(const Bank& bank, Prompts& prompts, StatusRow& status, const Fonts& fonts,
                QWidget* parent);

    EditableListbox* const list;
    SetList setList;

    // Whether the Patches list holds patches (a set list is loaded only onto them).
    std::function<bool()> patchesLoaded;

    // A patch double-clicked in the Patches list: its entry goes in above the remembered
    // position, or at the end; a name a set list cannot carry is made fit, and the user told.
    // Slot -1: no patch was highlighted.
    void addPatch(int slot, const QString& name);
    // Patches dragged from the Patches list onto a row (or below the last): their entries go in
    // there, in order, as a double click puts one in above the remembered position.
    void dropPatches(const QList<int>& dropped, int row);
    void setListDoubleClick();
    void clickEvent();
    void clearSelectionClickEvent();
    void saveSetListClick();
    void loadSetListClick();
    // Save to Disk for the set list; true when it was saved.
    bool saveSetList();
    // The set list holds entries that were neither saved nor sent (nor loaded as they are).
    bool unsavedChanges() const { return !setList.isEmpty() && setList.entries() != saved_; }
    // Saved or sent: what the set list holds now is kept.
    void markSaved() { saved_ = setList.entries(); }
    // The rows as the set list holds them (after a change made outside the pane).
    void showRows();
    // The set list as a page for the stage: the show's name asked (the last one offered), then
    // written as a PDF where the user says, or sent to a printer the user picks.
    void exportSetListPdfClick();
    void printSetListClick();
    // Whether this build can print (the print dialog is not on every system).
    static bool canPrint();

    // Before a send: each entry whose patch was pasted over is sent under the name of what its
    // slot holds now, or removed, as the user chooses; false when the user cancelled.
    bool resolveReplaced();

  signals:
    // A row was highlighted.
    void highlighted();

  private:
    void bindGestures();
    // The page of the set list as it stands, under the title the user gives; nothing when the
    // user cancelled or was told why there is none.
    std::optional<StageSheet> askStageSheet();
    SetListModel* model_;
    QList<SetListEntry> saved_;
    const Bank& bank_;
    Prompts& prompts_;
    StatusRow& status_;
};

} // namespace kv
