#include "firmware_updater_window.h"

#include "busy_window.h"
#include "guard.h"
#include "intel_hex.h"
#include "text_file.h"
#include "resources.h"
#include "tool_frame.h"
#include "trace.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

using namespace kv;

namespace {
const QString failedText =
    QStringLiteral("Upload failed. Check the USB connection to the pedal and/or Try a different Serial Port");
}

FirmwareUpdaterWindow::FirmwareUpdaterWindow(Prompts& prompts, const PortLister& lister, QWidget* parent)
    : QWidget(parent), prompts_(prompts)
{
    const Fonts fonts = Fonts::make();
    const QString os = osName();
    trace(os);
    paths_ = firmwarePathsFor(
        os, resource_path(QStringLiteral("data")), [](const QString& p) { return QFileInfo::exists(p); },
        [](const QString& name) { return QStandardPaths::findExecutable(name); });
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

    updateButton = makeColouredButton(QStringLiteral("Update Pedal"), QStringLiteral("CYAN"), 15, this);
    auto* cell = new QWidget(this);
    auto* cellLayout = new QGridLayout(cell);
    cellLayout->setContentsMargins(5, 10, 5, 10);
    cellLayout->addWidget(updateButton, 0, 0, Qt::AlignCenter);
    grid->addWidget(cell, 3, 0, 1, 2);
    connectGuarded(updateButton, &QPushButton::clicked, this, "updateButtonClick", [this] { updateButtonClick(); });
    new BusyLook(this);

    setupToolWindow(this, QStringLiteral("Kestova Firmware Updater"), QSize(450, 130));

    if (!paths_.supported) {
        QTimer::singleShot(0, this, [this, os] {
            guarded("unsupported system notice", [&] {
            prompts_.popupError(QStringLiteral("This system (%1) is not supported: the firmware updater runs on "
                                               "Windows, macOS and Linux.").arg(os));
            });
        });
    }
}

bool FirmwareUpdaterWindow::checkBeforeRun(const QString& port)
{
    if (!paths_.supported) {
        prompts_.popupError(QStringLiteral("This system (%1) is not supported: the firmware updater runs on "
                                           "Windows, macOS and Linux.").arg(osName()));
        return false;
    }
    if (port.isEmpty()) {
        prompts_.popupError(QStringLiteral("No serial port is chosen."));
        return false;
    }
    if (!QFileInfo::exists(paths_.firmwareFile)) {
        prompts_.popupError(QStringLiteral("The firmware image is missing:\n%1\nThis installation carries no firmware "
                                           "for the pedal; nothing was written.").arg(paths_.firmwareFile));
        return false;
    }
    QString readError;
    const auto bytes = readInputFile(paths_.firmwareFile, &readError);
    if (!bytes) {
        prompts_.popupError(QStringLiteral("The firmware image %1 could not be read.\n%2").arg(paths_.firmwareFile, readError));
        return false;
    }
    const HexReadResult hex = readIntelHex(*bytes);
    if (hex.tooLargeBytes) {
        prompts_.popupError(QStringLiteral("The firmware image %1 holds %2 bytes, more than the pedal's microcontroller can "
                                           "hold.\nNothing was written to the pedal.")
                                .arg(paths_.firmwareFile)
                                .arg(*hex.tooLargeBytes));
        return false;
    }
    if (!hex.image || hex.image->byteCount() == 0) {
        prompts_.popupError(QStringLiteral("The firmware image %1 is not a valid Intel HEX file (line %2: %3).\n"
                                           "Nothing was written to the pedal.")
                                .arg(paths_.firmwareFile)
                                .arg(hex.errorLine)
                                .arg(hex.image ? QStringLiteral("it holds no data") : hex.error));
        return false;
    }
    const QFileInfo avrdude(paths_.avrdudePath);
#ifdef Q_OS_WIN
    const bool found = avrdude.exists() || QFileInfo::exists(paths_.avrdudePath + QStringLiteral(".exe"));
#else
    const bool found = avrdude.isFile();
    if (found && !avrdude.isExecutable()) {
        prompts_.popupError(QStringLiteral("avrdude, the program that writes the firmware, is not executable:\n%1")
                                .arg(paths_.avrdudePath));
        return false;
    }
#endif
    if (!found) {
        prompts_.popupError(QStringLiteral("avrdude, the program that writes the firmware, was not found at\n%1")
                                .arg(paths_.avrdudePath));
        return false;
    }
    return true;
}

FirmwareUpdaterWindow::AvrdudeOutcome FirmwareUpdaterWindow::runAvrdude(const QStringList& arguments)
{
    AvrdudeOutcome outcome;
    // On the heap: an avrdude that will not end even when killed (stuck in a driver) is left
    // behind rather than waited for, which the destructor of a QProcess would do.
    auto* avrdude = new QProcess(this);
    avrdude->setProgram(paths_.avrdudePath);
    avrdude->setArguments(arguments);
    avrdude->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Passed through to the console as it comes, and kept to show if the run fails.
    auto pass = [&outcome](const QByteArray& bytes, std::FILE* stream) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        std::fflush(stream);
        outcome.output += QString::fromLocal8Bit(bytes);
    };
    connectGuarded(avrdude, &QProcess::readyReadStandardOutput, this, "avrdude output",
                   [&] { pass(avrdude->readAllStandardOutput(), stdout); });
    connectGuarded(avrdude, &QProcess::readyReadStandardError, this, "avrdude output",
                   [&] { pass(avrdude->readAllStandardError(), stderr); });

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QTimer grace;
    grace.setSingleShot(true);
    connectGuarded(&limit, &QTimer::timeout, &loop, "avrdude time limit", [&] {
        outcome.timedOut = true;
        grace.start(avrdudeKillGraceMs);
        stopAvrdude(*avrdude);
    });
    connect(&grace, &QTimer::timeout, &loop, [&] {
        outcome.abandoned = true;
        loop.quit();
    });
    connect(avrdude, &QProcess::finished, &loop, &QEventLoop::quit);
    connectGuarded(avrdude, &QProcess::errorOccurred, &loop, "avrdude error", [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            outcome.output += avrdude->errorString();
            loop.quit();
        }
    });
    avrdude->start();
    if (avrdude->state() == QProcess::NotRunning && avrdude->error() == QProcess::FailedToStart) {
        delete avrdude;
        return outcome;
    }
    limit.start(avrdudeTimeLimitMs);
    loop.exec();

    if (outcome.abandoned) {
        traceError(QStringLiteral("avrdude did not end %1 s after it was stopped; left behind").arg(avrdudeKillGraceMs / 1000));
        avrdude->disconnect(this);
        avrdude->disconnect(&loop);
        avrdude->setParent(nullptr);
        connect(avrdude, &QProcess::finished, avrdude, &QObject::deleteLater);
        return outcome;
    }
    const auto cleanup = qScopeGuard([avrdude] { delete avrdude; });
    pass(avrdude->readAllStandardOutput(), stdout);
    pass(avrdude->readAllStandardError(), stderr);
    if (avrdude->error() == QProcess::FailedToStart)
        return outcome;
    if (!outcome.timedOut && avrdude->exitStatus() != QProcess::NormalExit)
        outcome.output += QStringLiteral("\navrdude ended abnormally: it crashed or was killed.");
    if (outcome.timedOut || avrdude->exitStatus() != QProcess::NormalExit)
        outcome.status = avrdude->exitCode() == 0 ? -1 : avrdude->exitCode();
    else
        outcome.status = avrdude->exitCode();
    return outcome;
}

FirmwareUpdaterWindow::AvrdudeOutcome FirmwareUpdaterWindow::flash(const QStringList& arguments)
{
    BusyScope busy(QStringLiteral("Uploading Firmware ..."));
    nameLabel->setText(QStringLiteral("Uploading Firmware ..."));
    Busy::instance().repaintNow();

    const AvrdudeOutcome outcome = runAvrdude(arguments);
    trace(QStringLiteral("avrdude returned: %1").arg(outcome.status));

    nameLabel->setText(helpText);
    Busy::instance().repaintNow();
    return outcome;
}

void FirmwareUpdaterWindow::updateButtonClick()
{
    const QString port = portMenu->userChoice();
    const QStringList arguments = avrdudeArguments(paths_, port);
    trace(QStringLiteral("avrCommand is: ") + paths_.avrdudePath + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    if (!checkBeforeRun(port))
        return;

    // Busy while avrdude runs; the notice comes once the window takes input again.
    const AvrdudeOutcome outcome = flash(arguments);
    if (outcome.status == 0 && !outcome.timedOut) {
        prompts_.popupInfo(QStringLiteral("Firmware Successfully Updated!"));
        return;
    }
    QString details = outcome.output.trimmed();
    if (outcome.abandoned) {
        details = QStringLiteral("avrdude was stopped after %1 seconds without finishing, and it has still not ended %2 "
                                 "seconds later. It may still hold the serial port: unplug the pedal, plug it in again "
                                 "and restart the updater before you try again.\n\n")
                      .arg(avrdudeTimeLimitMs / 1000)
                      .arg(avrdudeKillGraceMs / 1000) +
                  details;
    } else if (outcome.timedOut) {
        details = QStringLiteral("avrdude was stopped after %1 seconds without finishing.\n\n").arg(avrdudeTimeLimitMs / 1000) + details;
    }
    prompts_.popupErrorDetails(failedText, details);
}
