#pragma once

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "core/avrdude_run.h"

#include <QProcess>
#include <QWidget>

#include <functional>

class QLabel;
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
    const kv::FirmwarePaths& paths() const { return paths_; }

    QLabel* nameLabel = nullptr;
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QPushButton* updateButton = nullptr;

  private:
    kv::AvrdudeLimits limits() const;
    // The run under the busy state: help line, avrdude, help line back.
    kv::AvrdudeOutcome flash(const QStringList& arguments);

    kv::Prompts& prompts_;
    kv::FirmwarePaths paths_;
};

} // namespace kv
