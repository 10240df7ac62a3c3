#pragma once

#include "editable_listbox.h"
#include "input_hold.h"
#include "pedal_link.h"
#include "port_chooser.h"
#include "prompts.h"
#include "set_list.h"
#include "tool_frame.h"

#include <QPointer>
#include <QWidget>

class QGroupBox;
class QTimer;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The librarian's window and everything it holds for the life of the program.
class LibrarianWindow : public QWidget {
    Q_OBJECT
public:
    inline static const QString version = QStringLiteral("1.2.2");
    static const QString helpText;

    LibrarianWindow(kv::Prompts& prompts, const kv::PortLister& lister, QWidget* parent = nullptr);

    // Widgets, by the names the rest of the program and the tests use.
    GestureListBox* listBox1 = nullptr;  // Patches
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
    QLabel* busyLabel = nullptr;
    QProgressBar* busyBar = nullptr;

    // Patch bank (slot i holds the record of slot i, with its line feed) and its flags.
    QStringList patchList;
    bool patchesLoaded = false;
    bool transferInProgress = false;
    int dumpSilenceMs = 5000; // a dump that goes quiet this long has ended (tests shorten it)
    inline static const QString notConnectedMsg =
        QStringLiteral("Connection not established with the pedal.\nPlease choose the correct Serial Port first.");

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
    int slotOfPatchRow(int row) const;
    // Slots the last Get from Pedal has not (yet) filled, which still hold earlier data; empty
    // after a whole dump or a loaded file.
    QList<int> slotsNotReceived() const;

    kv::PedalLink& link() { return link_; }
    bool connected() const { return link_.connected(); }
    const QString& this_OS() const { return thisOS_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void holdInputForEdit(bool hold);
    QPointer<kv::InputHold> editHold_;
    QString reconnectingTo_;
    QGroupBox* buildListFrame(const QString& caption, QListWidget* list);
    QGroupBox* buildHelpFrame();
    QGroupBox* buildButtonFrame(const QString& caption, const QList<QPushButton*>& buttons);
    void showConnection(bool connected);
    void showBusy(bool busy, const QString& what);
    void showProgress(const QString& text, int value, int maximum);

    void endDumpForSilence();
    void addPatchRow(const QString& name, int slot);
    // Before Save or Send of a bank that a broken dump left mixed: the user's OK, or false.
    bool confirmMixedBank(const QString& action);
    QList<bool> dumpFilled_; // per slot, for the last dump; empty when the bank came from a file
    void showSetListRows();
    void showActivity(const QString& text);
    void bindClick(QPushButton* button, const char* name, void (LibrarianWindow::*handler)());

    kv::Prompts& prompts_;
    QTimer* dumpWatchdog_ = nullptr;
    int dumpReceived_ = 0;
    kv::Fonts fonts_;
    QString thisOS_;
    kv::PedalLink link_;
};
