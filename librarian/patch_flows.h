#pragma once

#include "common/frame_pacer.h"
#include "core/bank.h"
#include "core/dump_fetch.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"
#include "librarian/compare_window.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <optional>

class QMenu;
class QWidget;

namespace kv {

class HistoryKeeper;
class PatchesPane;
class Prompts;
class SetListPane;
class StatusRow;

// What the librarian does with the bank, the files and the pedal: the Patches group's buttons
// (Save, Load, Get, Send), Send Set List, and the context menu's transfers (Send Changes, Send
// Patch, Take Patch, Compare, Verify after Sending). The rules of what reaches the pedal are the
// pedal session's; this turns clicks into its calls, and its outcomes into the status row and
// notices. Get and Compare run beside the window's events; every line from the pedal comes here.
class PatchFlows : public QObject {
    Q_OBJECT
  public:
    inline static const QString notConnectedMsg = QStringLiteral(
        "Connection not established with the pedal.\nPlease choose the correct Serial Port first.");

    PatchFlows(PedalLink& link, Bank& bank, Prompts& prompts, StatusRow& status,
               HistoryKeeper& history, QWidget* window);
    ~PatchFlows() override;

    // The panes the flows read the highlight and the set list from.
    void setPanes(PatchesPane* patches, SetListPane* setList);

    bool patchesLoaded = false;
    bool transferInProgress = false;
    // A dump that goes quiet this long has ended (tests shorten it).
    int dumpSilenceMs = kv::dumpSilenceMs;

    void savePatchesClick();
    void loadPatchesClick();
    void getPatchesClick();
    void getPatches();
    void sendPatchesClick();
    void sendPatches(int start, int end);
    void sendSetListClick();
    void sendChangesClick();
    void sendPatchClick();
    void takePatchClick();
    void compareClick();
    // Compare with…: the bank beside a patch file, the pedal as read now, or a kept snapshot,
    // in a window of its own.
    void compareWithClick();
    // A bank for a side of a comparison, as the user chooses it: the bank, a patch file, the
    // pedal read now, or a snapshot; nothing when cancelled or refused (and said why).
    std::optional<CompareWindow::Side> chooseCompareSide(bool bankToo = true);
    bool verifyAfterSending() const;
    void setVerifyAfterSending(bool on);
    // Send to Pedal reads the pedal first and keeps its patches in the history (on unless the
    // user turned it off; remembered).
    bool keepBeforeSending() const;
    void setKeepBeforeSending(bool on);
    // The Patches list's context menu, built anew for each right click.
    QMenu* patchMenu(QWidget* parent);

    // Every line from the pedal that is not a contact line.
    void receivePatchLine(const QString& line);
    // While a dump comes in, Load from Disk, the sends and the edits wait: true, after saying so.
    bool refuseWhileReceiving();
    // Slots the last Get from Pedal has not (yet) filled, which still hold earlier data.
    QList<int> slotsNotReceived() const { return bank_.slotsNotReceived(); }

    // The link connected (to the same pedal or another) or lost its port.
    void connectionChanged(bool connected);
    // The port went while a dump came in: true after telling the user.
    bool portLost();
    // The USB serial number of the pedal last connected, where `place` is its port; "" elsewhere.
    QString pedalSerialAt(const QString& place) const;
    // The status row shows `message`, or how many slots differ from the pedal.
    void showPedalStatus(const QString& message);
    // What a read of the pedal has come to, for the status row.
    QString readProgressText(const QString& what) const;
    int receivedSoFar() const;
    void keepBank(const QString& kind, const QString& place, const QStringList& records);

  private:
    // Before Save or Send of a bank that a broken dump left mixed: the user's OK, or false.
    bool confirmMixedBank(const QString& action);
    // Before a send of these slots and, unless slot 127 is among them, the closing record: false
    // when the pedal can take every record; otherwise true, after a notice naming the slots.
    bool refuseUnsendable(const QList<int>& slotNumbers);
    // The context menu's transfers (Send Changes, Send Patch, Take Patch, Compare), and the
    // checked entries that say how sends go.
    void addTransferEntries(QMenu* menu);
    void addSendingChoices(QMenu* menu);
    void verifyIfAsked();
    // How a send that decided from a fresh read went, in the status row and a notice.
    void showSendOutcome(const SendOutcome& outcome);
    QString loadedStatus() const;
    // The fetch under way and what it is for: a Get fills the bank, the others only look.
    enum class FetchFor { Get, Compare };
    bool startFetch(FetchFor what);
    void fetchEnded(DumpFetch::End how);
    void endGet(DumpFetch::End how);
    void endCompare(DumpFetch::End how);
    QString compareText() const;
    // A fetch that cannot finish (the port changed or failed): no longer waited for.
    void dropDump();

    PedalLink& link_;
    Bank& bank_;
    Prompts& prompts_;
    StatusRow& status_;
    HistoryKeeper& history_;
    QWidget* window_;
    PatchesPane* patches_ = nullptr;
    SetListPane* setList_ = nullptr;
    std::unique_ptr<DumpFetch> fetch_;
    FetchFor fetchFor_ = FetchFor::Get;
    // Since the last record of a dump that did not end; invalid when none is coming.
    QElapsedTimer draining_;
    // The count of a read under way, said once a frame.
    void sayReadProgress();
    // The other side of a Compare with…; nothing when the user cancelled or was told why not.
    std::optional<CompareWindow::Side> fileSide();
    std::optional<CompareWindow::Side> pedalSide();
    std::optional<CompareWindow::Side> snapshotSide();
    FramePacer readProgress_{[this] { sayReadProgress(); }, this};
    // The pedal last connected: its device and USB serial number.
    QString pedalDevice_;
    QString pedalSerial_;

  public:
    // The flows that read the pedal before they write (Send Changes, Send Patch, Take Patch).
    PedalSession session{link_, bank_};
};

} // namespace kv
