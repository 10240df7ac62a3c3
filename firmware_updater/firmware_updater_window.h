#pragma once

#include "avrdude_run.h"
#include "port_chooser.h"
#include "prompts.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The firmware updater's window: a port chooser and one button that runs avrdude.
class FirmwareUpdaterWindow : public QWidget {
    Q_OBJECT
public:
    inline static const QString helpText = QStringLiteral("Choose your Serial Port then click the 'Update Pedal' button");
    // A real flash takes about 10 s; an avrdude that runs this long has hung.
    int avrdudeTimeLimitMs = 3 * 60 * 1000;

    FirmwareUpdaterWindow(kv::Prompts& prompts, const kv::PortLister& lister, QWidget* parent = nullptr);

    void updateButtonClick();
    const FirmwarePaths& paths() const { return paths_; }

    QLabel* nameLabel = nullptr;
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QPushButton* updateButton = nullptr;

private:
    bool checkBeforeRun(const QString& port);
    // Runs avrdude under the busy state; its output goes to the console and into `output`.
    int runAvrdude(const QStringList& arguments, QString& output, bool& timedOut);

    kv::Prompts& prompts_;
    FirmwarePaths paths_;
};
