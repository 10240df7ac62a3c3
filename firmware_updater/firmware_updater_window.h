#pragma once

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/avrdude_run.h"
#include "core/firmware_image.h"

#include <QProcess>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;

namespace kv {

// The firmware updater's window: a port chooser and one button that runs avrdude.
class FirmwareUpdaterWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString helpText =
        QStringLiteral("Choose your Serial Port then click the 'Update Pedal' button");
    // How long avrdude may run, how long a killed one may take to end; tests shorten them.
    int avrdudeTimeLimitMs = kv::AvrdudeLimits().timeLimitMs;
    int avrdudeKillGraceMs = kv::AvrdudeLimits().killGraceMs;
    // How a run past the limit is stopped. Tests stand in one that a process can outlive.
    std::function<void(QProcess&)> stopAvrdude = [](QProcess& process) { process.kill(); };

    FirmwareUpdaterWindow(kv::Prompts& prompts, const kv::PortLister& lister,
                          QWidget* parent = nullptr);

    void updateButtonClick();
    // The paths of the next run: the chosen image in place of the bundled one.
    const kv::FirmwarePaths& paths() const { return paths_; }

    // The firmware image to flash: the bundled one (the default at every start) or one the user
    // chose. A file that cannot be flashed is refused with a notice, and the choice stays.
    void chooseImageClick(); // "Choose Firmware Image…": the open dialog
    bool chooseImage(const QString& path);
    void useBundledImage();
    bool usingBundledImage() const { return paths_.firmwareFile == bundledImage_; }
    QMenu* imageMenu(); // the window's context menu, built anew for each right click

    QLabel* nameLabel = nullptr;
    QLabel* imageLabel = nullptr;        // under the help line: the image, its size
    QProgressBar* progressBar = nullptr; // while avrdude runs: "Writing 46 %", "Verifying 80 %"
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QPushButton* updateButton = nullptr;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildHelpAndBar(QGridLayout* grid, const Fonts& fonts);
    kv::AvrdudeLimits limits();
    void showImage();
    // The run under the busy state: help line, avrdude, help line back.
    kv::AvrdudeOutcome flash(const QStringList& arguments);

    kv::Prompts& prompts_;
    kv::FirmwarePaths paths_;
    QString bundledImage_;
};

} // namespace kv
