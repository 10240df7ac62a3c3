#pragma once

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/bank.h"
#include "core/pedal_link.h"
#include "core/version.h"
#include "librarian/bank_model.h"
#include "librarian/editable_listbox.h"
#include "librarian/history_keeper.h"
#include "librarian/patch_flows.h"
#include "librarian/patch_list_box.h"
#include "librarian/patches_pane.h"
#include "librarian/set_list_pane.h"
#include "librarian/status_row.h"

#include <QPointer>
#include <QWidget>

class QGridLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace kv {

class HistoryWindow;
class InputHold;

// The librarian's window: the frame with the Patches and Set List panes, the help text, the
// status row, the button groups and the port row, and the wiring between them. What the buttons
// and menus do is the flows' (PatchFlows); the panes hold the lists and their gestures.
class LibrarianWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString version = kv::suiteVersion;
    static const QString helpText;
    inline static const QString notConnectedMsg = PatchFlows::notConnectedMsg;
    // What each Patches row holds beside its name (the bank model's roles).
    static constexpr int slotRole = BankModel::SlotRole;
    static constexpr int differsRole = BankModel::DiffersRole;
    static constexpr int unsendableRole = BankModel::UnsendableRole;
    static constexpr int standingRole = BankModel::StandingRole;

    LibrarianWindow(Prompts& prompts, const PortLister& lister, QWidget* parent = nullptr);
    ~LibrarianWindow() override;

    // The row under the lists: what the window says, and the Menu button at its end.
    StatusRow* status() const { return status_; }

  private:
    Prompts& prompts_;
    Fonts fonts_;
    QString thisOS_;
    PedalLink link_;
    Bank bank_; // before patchList, which refers into it
    StatusRow* status_;
    HistoryKeeper* history_;
    PatchFlows* flows_;
    PatchesPane* patches_;
    SetListPane* setListPane_;

  public:
    // Widgets, by the names the rest of the program and the tests use.
    PatchListBox* const listBox1;    // Patches
    EditableListbox* const listBox2; // Set List
    ElidedLabel* const busyLabel;    // the status row: the whole text, however it is cut
    QProgressBar* const busyBar;
    QLabel* const historyNote; // at the status row's end while the history is off, and why
    PortChooser* portMenu = nullptr;
    QLabel* connectedLabel = nullptr;
    QLabel* serialPortLabel = nullptr;
    QLabel* msg = nullptr;
    QPushButton* sendSetListButton = nullptr;
    QPushButton* saveSetListButton = nullptr;
    QPushButton* loadSetListButton = nullptr;
    QPushButton* getPatchesButton = nullptr;
    QPushButton* sendPatchesButton = nullptr;
    QPushButton* savePatchesButton = nullptr;
    QPushButton* loadPatchesButton = nullptr;

    // The bank, its records by slot (each with its line feed), and the set list.
    Bank& bank() { return bank_; }
    const QStringList& patchList = bank_.records();
    SetList& setList;
    PedalBank pedalBank() const { return bank_.pedalBank(); }
    QList<int> slotsNotReceived() const { return bank_.slotsNotReceived(); }
    // The flows' state: patches in the list, a dump coming in, how long a quiet dump is waited.
    bool& patchesLoaded;
    bool& transferInProgress;
    int& dumpSilenceMs;

    PatchesPane* patchesPane() const { return patches_; }
    SetListPane* setListPane() const { return setListPane_; }
    PatchFlows& flows() { return *flows_; }

    // The buttons, the gestures and the context menu's entries.
    void savePatchesClick() { flows_->savePatchesClick(); }
    void loadPatchesClick() { flows_->loadPatchesClick(); }
    void getPatchesClick() { flows_->getPatchesClick(); }
    void sendPatchesClick() { flows_->sendPatchesClick(); }
    void sendPatches(int start, int end) { flows_->sendPatches(start, end); }
    void sendSetListClick() { flows_->sendSetListClick(); }
    void saveSetListClick() { setListPane_->saveSetListClick(); }
    void loadSetListClick() { setListPane_->loadSetListClick(); }
    void patchListDoubleClick();
    void sendChangesClick() { flows_->sendChangesClick(); }
    void sendPatchClick() { flows_->sendPatchClick(); }
    void takePatchClick() { flows_->takePatchClick(); }
    void compareClick() { flows_->compareClick(); }
    void undoClick() { patches_->undoClick(); }
    void movePatchTo(int fromSlot, int toRow) { patches_->movePatchTo(fromSlot, toRow); }
    void pasteRecordAt(const QString& record, int toRow) { patches_->pasteRecordAt(record, toRow); }
    bool verifyAfterSending() const { return flows_->verifyAfterSending(); }
    void setVerifyAfterSending(bool on) { flows_->setVerifyAfterSending(on); }
    QMenu* patchMenu() { return flows_->patchMenu(this); }
    int slotOfPatchRow(int row) const { return patches_->slotOfRow(row); }
    int selectedSlot() const { return patches_->selectedSlot(); }
    // The History window, opened from the context menu; none before it is first opened.
    void historyClick() { history_->showWindow(); }
    HistoryWindow* historyWindow() const { return history_->window(); }
    bool historyOn() const { return history_->on(); }

    PedalLink& link() { return link_; }
    bool identified() const { return link_.identified(); }
    const QString& this_OS() const { return thisOS_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildButtons(QGridLayout* grid);
    void buildPortRow(QGridLayout* grid, const PortLister& lister);
    QGroupBox* buildHelpFrame();
    QGroupBox* buildButtonFrame(const QString& caption, const QList<QPushButton*>& buttons);
    void bindPedal();
    void bindPanes();
    void bindBusy();
    void holdInputForEdit(bool hold);
    // The title says when the bank holds changes neither saved nor sent.
    void showTitle();
    void showConnection(bool connected);
    void bindClick(QPushButton* button, const char* name, void (LibrarianWindow::*handler)());
    QPointer<InputHold> editHold_;
    QString title_;
};

} // namespace kv
