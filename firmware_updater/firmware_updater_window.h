#pragma once

#include "avrdude_run.h"
#include "port_chooser.h"
#include "prompts.h"

#include <QProcess>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// The firmware updater's window: a port chooser and one button that runs avrdude.
class FirmwareUpdaterWindow : public QWidget {
    Q_OBJECT
public:
    inline static const QString helpText = QStringLiteral("Choose your Serial Port then click the 'Update Pedal' button");
    // A real flash takes about 10 s; an avrdude that runs this long has hung.
    int avrdudeTimeLimitMs = 3 * 60 * 1000;
    // How long a killed avrdude may take to end before the window stops waiting for it.
    int avrdudeKillGraceMs = 5000;
    // How a run past the limit is stopped. Tests stand in one that a process can outlive.
    std::function<void(QProcess&)> stopAvrdude = [](QProcess& process) { process.kill(); };

    FirmwareUpdaterWindow(kv::Prompts& prompts, const kv::PortLister& lister, QWidget* parent = nullptr);

    void updateButtonClick();
    const FirmwarePaths& paths() const { return paths_; }

    QLabel* nameLabel = nullptr;
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QPushButton* updateButton = nullptr;

private:
    bool checkBeforeRun(const QString& port);
    struct AvrdudeOutcome {
        int status = -1;       // avrdude's exit status; -1 when it could not start or did not end
        bool timedOut = false; // stopped at the time limit
        bool abandoned = false; // and had still not ended after the grace time
        QString output;        // what it wrote, to show when the run failed
    };
    // The run under the busy state: help line, avrdude, help line back.
    AvrdudeOutcome flash(const QStringList& arguments);
    // avrdude's output goes to the console as it comes and into the outcome.
    AvrdudeOutcome runAvrdude(const QStringList& arguments);

    kv::Prompts& prompts_;
    FirmwarePaths paths_;
};
