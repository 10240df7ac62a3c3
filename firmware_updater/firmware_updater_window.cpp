#include "firmware_updater/firmware_updater_window.h"

#include "common/busy_window.h"
#include "common/tool_frame.h"
#include "core/guard.h"
#include "core/resources.h"
#include "core/trace.h"

#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

using namespace kv;

namespace {
const QString failedText = QStringLiteral(
    "Upload failed. Check the USB connection to the pedal and/or Try a different Serial Port");
}

FirmwareUpdaterWindow::FirmwareUpdaterWindow(Prompts& prompts, const PortLister& lister,
                                             QWidget* parent)
    : QWidget(parent), prompts_(prompts) {
    const Fonts fonts = Fonts::make();
    const QString os = osName();
    trace(os);
    paths_ = firmwarePathsHere();
    trace(QStringLiteral("avrdudePath is: ") + paths_.avrdudePath);
    trace(QStringLiteral("avrConfig path is: ") + paths_.avrConfig);
    trace(QStringLiteral("dataPath path is: ") + paths_.dataPath);
    trace(QStringLiteral("Filename is: ") + paths_.firmwareFile);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    nameLabel = new QLabel(helpText, this);
    nameLabel->setFont(fonts.helv12);
    nameLabel->setContentsMargins(5, 5, 5, 5);
    nameLabel->setAlignment(Qt::AlignCenter);
    grid->addWidget(nameLabel, 0, 0, 1, 2);
    grid->setRowMinimumHeight(1, 0);

    serialPortLabel = new QLabel(QStringLiteral("Select Serial Port ->"), this);
    serialPortLabel->setFont(fonts.helv16);
    grid->addWidget(serialPortLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
    portMenu = new PortChooser(lister, this);
    serialPortLabel->setBuddy(portMenu);
    grid->addWidget(portMenu, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
    connectGuarded(portMenu, &PortChooser::picked, this, "change_dropdown",
                   [](const QString& device) { trace(QStringLiteral("You chose: ") + device); });

    updateButton =
        makeColouredButton(QStringLiteral("Update Pedal"), QStringLiteral("CYAN"), 15, this);
    auto* cell = new QWidget(this);
    auto* cellLayout = new QGridLayout(cell);
    cellLayout->setContentsMargins(5, 10, 5, 10);
    cellLayout->addWidget(updateButton, 0, 0, Qt::AlignCenter);
    grid->addWidget(cell, 3, 0, 1, 2);
    connectGuarded(updateButton, &QPushButton::clicked, this, "updateButtonClick",
                   [this] { updateButtonClick(); });
    new BusyLook(this);

    setupToolWindow(this, QStringLiteral("Kestova Firmware Updater"), QSize(450, 130));

    if (!paths_.supported) {
        QTimer::singleShot(0, this, [this, os] {
            guarded("unsupported system notice",
                    [&] { prompts_.popupError(unsupportedSystemText(os)); });
        });
    }
}

AvrdudeOutcome FirmwareUpdaterWindow::flash(const QStringList& arguments) {
    BusyScope busy(QStringLiteral("Uploading Firmware ..."));
    nameLabel->setText(QStringLiteral("Uploading Firmware ..."));
    Busy::instance().repaintNow();

    const AvrdudeOutcome outcome = runAvrdude(paths_.avrdudePath, arguments, limits());
    trace(QStringLiteral("avrdude returned: %1").arg(outcome.status));

    nameLabel->setText(helpText);
    Busy::instance().repaintNow();
    return outcome;
}

void FirmwareUpdaterWindow::updateButtonClick() {
    const QString port = portMenu->userChoice();
    const QStringList arguments = avrdudeArguments(paths_, port);
    trace(QStringLiteral("avrCommand is: ") + paths_.avrdudePath + QLatin1Char(' ') +
          arguments.join(QLatin1Char(' ')));
    if (const auto fault = firmwareRunFault(paths_, port)) {
        prompts_.popupError(*fault);
        return;
    }

    // Busy while avrdude runs; the notice comes once the window takes input again.
    const AvrdudeOutcome outcome = flash(arguments);
    if (outcome.succeeded()) {
        prompts_.popupInfo(QStringLiteral("Firmware Successfully Updated!"));
        return;
    }
    prompts_.popupErrorDetails(failedText, avrdudeFailureDetails(outcome, limits()));
}

AvrdudeLimits FirmwareUpdaterWindow::limits() const {
    return {avrdudeTimeLimitMs, avrdudeKillGraceMs, stopAvrdude};
}
