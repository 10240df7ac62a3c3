#pragma once

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/avrdude_run.h"
#include "core/firmware_image.h"
#include "firmware_updater/image_line.h"

#include <QProcess>
#include <QWidget>

#include <functional>

class QAction;
class QGridLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace kv {

class BusyCancel;

// The firmware updater's window: a port chooser and one button that runs avrdude.
class FirmwareUpdaterWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString helpText =
        QStringLiteral("Choose your Serial Port then click the 'Update Pedal' button");
    // How long avrdude may run, how long a killed one may take to end; tests shorten them.
    int avrdudeTimeLimitMs = kv::AvrdudeLimits().timeLimitMs;
    int avrdudeKillGraceMs = kv::AvrdudeLimits().killGraceMs;
    // How a run past the limit, or a cancelled one, is stopped: avrdude, then what it started.
    // Tests stand in one that a process can outlive.
    std::function<void(QProcess&)> stopAvrdude = [](QProcess& process) { kv::endAvrdude(process); };

    FirmwareUpdaterWindow(kv::Prompts& prompts, const kv::PortLister& lister,
                          QWidget* parent = nullptr);

    void updateButtonClick();
    // While avrdude runs: stops it, and the update says what became of the flash.
    void cancelClick();
    // The paths of the next run: the chosen image in place of the bundled one.
    const kv::FirmwarePaths& paths() const { return paths_; }

    // The firmware image to flash: the bundled one (the default at every start) or one the user
    // chose. A file that cannot be flashed is refused with a notice, and the choice stays.
    void chooseImageClick(); // "Choose Firmware Image…" (Ctrl+O): the open dialog
    bool chooseImage(const QString& path);
    void useBundledImage();
    bool usingBundledImage() const { return paths_.firmwareFile == bundledImage_; }
    QMenu* imageMenu(); // the window's context menu, built anew for each right click

    QLabel* nameLabel = nullptr;
    ImageLine* imageLabel = nullptr;     // under the help line: the image, its size
    QProgressBar* progressBar = nullptr; // while avrdude runs: "Writing 46 %", "Verifying 80 %"
    // Beside the bar's place, at the end of the row: "Choose image…" while idle, "Cancel" while
    // avrdude runs.
    QPushButton* chooseImageButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QAction* chooseImageAction = nullptr; // the button's, the context menu's and Ctrl+O
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QPushButton* updateButton = nullptr;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildHelpAndBar(QGridLayout* grid, const Fonts& fonts);
    QWidget* buildBarRow(const Fonts& fonts);
    void makeChooseAction();
    void showRunControls(bool running);
    void reportCancelled(const kv::AvrdudeOutcome& outcome);
    QString stillToFlash() const;
    kv::AvrdudeLimits limits();
    void showImage();
    // The run under the busy state: help line, avrdude, help line back.
    kv::AvrdudeOutcome flash(const QStringList& arguments);

    kv::Prompts& prompts_;
    kv::FirmwarePaths paths_;
    QString bundledImage_;
    QStackedWidget* rowButtons_ = nullptr;
    BusyCancel* busyCancel_ = nullptr;
    kv::AvrdudeCancel* cancel_ = nullptr; // the running update's, while there is one
};

} // namespace kv
