#pragma once

#include "common/elided_label.h"
#include "common/input_hold.h"
#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/bank.h"
#include "core/dump_fetch.h"
#include "core/patch_transfer.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"
#include "core/resources.h"
#include "core/set_list.h"
#include "core/version.h"
#include "librarian/editable_listbox.h"
#include "librarian/patch_list_box.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QGridLayout;
class QGroupBox;
class QTimer;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace kv {
class HistoryStore;
class HistoryWindow;
} // namespace kv

namespace kv {

// The librarian's window and everything it holds for the life of the program.
class LibrarianWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString version = kv::suiteVersion;
    static const QString helpText;

    LibrarianWindow(kv::Prompts& prompts, const kv::PortLister& lister, QWidget* parent = nullptr);

    // Widgets, by the names the rest of the program and the tests use.
    PatchListBox* listBox1 = nullptr;    // Patches
    EditableListbox* listBox2 = nullptr; // Set List
    kv::PortChooser* portMenu = nullptr;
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
    kv::ElidedLabel* busyLabel = nullptr; // the status row: the whole text, however it is cut
    QProgressBar* busyBar = nullptr;
    QLabel* historyNote = nullptr; // at the status row's end while the history is off, and why

    // The bank and what the pedal was seen to hold; patchList is its records (slot i holds the
    // record of slot i, with its line feed).
  private:
    kv::Bank bank_; // before patchList, which refers into it
  public:
    kv::Bank& bank() { return bank_; }
    const QStringList& patchList = bank_.records();
    bool patchesLoaded = false;
    bool transferInProgress = false;
    int dumpSilenceMs =
        kv::dumpSilenceMs; // a dump that goes quiet this long has ended (tests shorten it)
    inline static const QString notConnectedMsg = QStringLiteral(
        "Connection not established with the pedal.\nPlease choose the correct Serial Port first.");

    // Button handlers of the Patches group.
    void savePatchesClick();
    void loadPatchesClick();
    void getPatchesClick();
    void getPatches();
    void sendPatchesClick();
    void sendPatches(int start, int end);
    // The set list, its gestures and the Set List group's buttons.
    SetList setList;
    void patchListDoubleClick();
    void setListDoubleClick();
    void clickEvent();
    void clearSelectionClickEvent();
    void sendSetListClick();
    void saveSetListClick();
    void loadSetListClick();

    // Every line from the pedal that is not a contact line.
    void receivePatchLine(const QString& line);

    // Each Patches row holds, beside its name, the slot whose record it shows.
    static constexpr int slotRole = Qt::UserRole;
    // And whether it differs from what the pedal holds in that slot.
    static constexpr int differsRole = Qt::UserRole + 1;
    // And why the pedal cannot take its record, where it cannot ("" where it can).
    static constexpr int unsendableRole = Qt::UserRole + 2;
    // And how it stands against the pedal (a kv::Standing).
    static constexpr int standingRole = Qt::UserRole + 3;
    int slotOfPatchRow(int row) const;
    // The slot of the row that is highlighted; -1 when none.
    int selectedSlot() const;
    // What the pedal holds as last seen in this run; empty when not known.
    PedalBank pedalBank() const { return bank_.pedalBank(); }
    // The context menu of the Patches list and its actions.
    void sendChangesClick();
    void sendPatchClick();
    void takePatchClick();
    void compareClick();
    bool verifyAfterSending() const;
    void setVerifyAfterSending(bool on);
    QMenu* patchMenu(); // built anew for each right click
    // The History window, opened from the context menu; none before it is first opened.
    void historyClick();
    kv::HistoryWindow* historyWindow() const;
    bool historyOn() const { return history_ != nullptr; }

    // Editing the bank: the actions of the Patches list's context menu and their keys.
    QAction* renameAction = nullptr; // F2
    QAction* copyAction = nullptr;   // Ctrl+C
    QAction* pasteAction = nullptr;  // Ctrl+V
    QAction* swapAction = nullptr;
    QAction* undoAction = nullptr; // Ctrl+Z
    QAction* redoAction = nullptr; // Ctrl+Shift+Z, Ctrl+Y
    void renamePatchClick();
    void copyPatchClick();
    void pastePatchClick();
    void swapPatchClick();
    void undoClick();
    void redoClick();
    // A row of the list dropped on another row, a patch from another window, a patch file.
    void movePatchTo(int fromSlot, int toRow);
    void pasteRecordAt(const QString& record, int toRow);
    void pasteFileAt(const QString& path, int toRow);

    // Slots the last Get from Pedal has not (yet) filled, which still hold earlier data; empty
    // after a whole dump or a loaded file.
    QList<int> slotsNotReceived() const;

    kv::PedalLink& link() { return link_; }
    bool identified() const { return link_.identified(); }
    const QString& this_OS() const { return thisOS_; }

    ~LibrarianWindow() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void holdInputForEdit(bool hold);
    QPointer<kv::InputHold> editHold_;
    // The window's parts, top to bottom, and what binds them.
    void buildLists(QGridLayout* grid);
    void buildStatusRow(QGridLayout* grid);
    void buildButtons(QGridLayout* grid);
    void buildPortRow(QGridLayout* grid, const kv::PortLister& lister);
    void bindPedal();
    void bindGestures();
    void buildEditActions();
    void updateEditActions();
    // Makes the edit, or says why not; false when nothing changed.
    bool applyEdit(const kv::BankEdit& edit);
    // Undo (back) or Redo, and what the status row says of it.
    void stepHistory(bool back);
    // The title says when the bank holds changes neither saved nor sent.
    void showTitle();
    QString title_;
    std::optional<QString> copied_; // the record Copy Patch took
    // The history database; none when history is off.
    std::unique_ptr<kv::HistoryStore> history_;
    std::unique_ptr<kv::HistoryStore> retiredHistory_; // turned off, kept for whoever reads it
    QPointer<kv::HistoryWindow> historyWindow_;
    void openHistory();
    // History is off from now on: said once, in a notice and at the status row's end.
    void historyOff(const QString& why);
    // The status row says `text` after what it says already.
    void addToStatus(const QString& text);
    // Keeps a bank the window saw (`kind` a kv::SnapshotKind; `place` the port or the file);
    // queued after the action's own work unless `now`.
    void keepBank(const QString& kind, const QString& place, const QStringList& records,
                  bool now = false);
    QGroupBox* buildListFrame(const QString& caption, QListWidget* list);
    QGroupBox* buildHelpFrame();
    QGroupBox* buildButtonFrame(const QString& caption, const QList<QPushButton*>& buttons);
    void showConnection(bool connected);
    void showBusy(bool busy, const QString& what);
    void showProgress(const QString& text, int value, int maximum);

    // The Patches rows as the bank shows them, each with its slot and marks; follows every
    // change of the bank.
    void showBank();
    // Before Save or Send of a bank that a broken dump left mixed: the user's OK, or false.
    bool confirmMixedBank(const QString& action);
    // While a dump comes in, Load from Disk and the sends wait: true, after saying so.
    bool refuseWhileReceiving();
    // The fetch under way and what it is for: a Get fills the bank, the others only look.
    enum class FetchFor { Get, Compare };
    std::unique_ptr<kv::DumpFetch> fetch_;
    FetchFor fetchFor_ = FetchFor::Get;
    // The pedal last connected: its device and USB serial number.
    QString pedalDevice_;
    QString pedalSerial_;
    // Starts a fetch that runs beside the window's events (Get, Compare); false when the request
    // could not be written.
    bool startFetch(FetchFor what);
    // One end for every fetch that ran beside the window: its last record came, it went quiet,
    // or the link went.
    void fetchEnded(kv::DumpFetch::End how);
    void endGet(kv::DumpFetch::End how);
    void endCompare(kv::DumpFetch::End how);
    // A fetch that cannot finish (the port changed or failed): no longer waited for.
    void dropDump();
    int receivedSoFar() const;
    QString readProgressText(const QString& what) const;
    // The status row shows `message`, or how many slots differ from the pedal.
    void showPedalStatus(const QString& message);
    void verifyIfAsked();
    // Before a send of these slots and, unless slot 127 is among them, the closing record: false
    // when the pedal can take every record; otherwise true, after a notice naming the slots.
    bool refuseUnsendable(const QList<int>& slotNumbers);
    // How a send that decided from a fresh read went, in the status row and a notice.
    void showSendOutcome(const kv::SendOutcome& outcome);
    void showSetListRows();
    void showActivity(const QString& text);
    void bindClick(QPushButton* button, const char* name, void (LibrarianWindow::*handler)());

    kv::Prompts& prompts_;
    kv::Fonts fonts_;
    QString thisOS_;
    kv::PedalLink link_;
    // The flows that read the pedal before they write (Send Changes, Send Patch, Take Patch).
    kv::PedalSession session_{link_, bank_};
};

} // namespace kv
