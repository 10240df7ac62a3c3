/*
 * Shows the firmware updater's window and takes one update from the choice of image to the closing
 * notice. The image path in paths_ is the state that everything turns on: a dialog or a drop
 * replaces it only after the file has been read successfully, and an update reads it again. An
 * update checks image and port, then runs avrdude under the busy state while callbacks move the
 * progress bar and Cancel stays usable. cancel_ points to the run's cancel object for just that
 * time, so it must be set before limits() builds what runAvrdude is given.
 */
#include "firmware_updater/firmware_updater_window.h"

#include "common/busy_window.h"
#include "common/tool_frame.h"
#include "core/firmware_image.h"
#include "core/guard.h"
#include "core/resources.h"
#include "core/trace.h"
#include "firmware_updater/busy_cancel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {
const QString failedText = QStringLiteral(
    "Upload failed. Check the USB connection to the pedal and/or Try a different Serial Port");
}

// The order matters: the choose action has to exist before buildHelpAndBar, whose button shows its
// shortcut and triggers it, and showImage needs the labels made there.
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
    // Kept apart, since paths_.firmwareFile changes with each accepted choice; useBundledImage
    // goes back to this path.
    bundledImage_ = paths_.firmwareFile;
    makeChooseAction();

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    buildHelpAndBar(grid, fonts);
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
    setAcceptDrops(true); // a .hex file dropped on the window is chosen
    showImage();

    setupToolWindow(this, QStringLiteral("Kestova Firmware Updater"), QSize(450, 130));

    if (!paths_.supported) {
        // Queued, so the notice opens once the event loop runs and not inside the constructor. os
        // is captured by value because the local is gone by then.
        QTimer::singleShot(0, this, [this, os] {
            guarded("unsupported system notice",
                    [&] { prompts_.popupError(unsupportedSystemText(os)); });
        });
    }
}

// The help line, under it the image that an update writes, and the progress bar's row.
void FirmwareUpdaterWindow::buildHelpAndBar(QGridLayout* grid, const Fonts& fonts) {
    auto* help = new QWidget(this);
    auto* helpLayout = new QVBoxLayout(help);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->setSpacing(0);
    nameLabel = new QLabel(helpText, help);
    nameLabel->setFont(fonts.helv12);
    nameLabel->setContentsMargins(5, 5, 5, 5);
    nameLabel->setAlignment(Qt::AlignCenter);
    imageLabel = new ImageLine(help);
    imageLabel->setFont(fonts.helv12);
    imageLabel->setContentsMargins(5, 0, 5, 0);
    imageLabel->setAlignment(Qt::AlignCenter);
    helpLayout->addWidget(nameLabel);
    helpLayout->addWidget(imageLabel);
    grid->addWidget(help, 0, 0, 1, 2);
    grid->addWidget(buildBarRow(fonts), 1, 0, 1, 2);
}

// Row 1 is empty but for "Choose image…" at its end, and while avrdude runs: its progress, phase
// by phase, and Cancel in the button's place. It keeps its room, so the window never jumps.
QWidget* FirmwareUpdaterWindow::buildBarRow(const Fonts& fonts) {
    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->setAccessibleName(QStringLiteral("Progress"));
    QSizePolicy keep = progressBar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progressBar->setSizePolicy(keep);
    progressBar->hide();

    chooseImageButton = new QPushButton(QStringLiteral("Choose image…"), this);
    chooseImageButton->setFont(fonts.helv12);
    chooseImageButton->setToolTip(
        QStringLiteral("Choose a firmware image (an Intel HEX file) to flash in place of the "
                       "bundled one (%1). A .hex file dropped on the window is chosen too; "
                       "right-click the window to go back to the bundled firmware.")
            .arg(chooseImageAction->shortcut().toString(QKeySequence::NativeText)));
    connectGuarded(chooseImageButton, &QPushButton::clicked, this, "chooseImageButton",
                   [this] { chooseImageAction->trigger(); });
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setFont(fonts.helv12);
    cancelButton->setToolTip(
        QStringLiteral("Stop avrdude now (Esc). Stopped before it begins writing, it leaves the "
                       "pedal as it was; stopped later, the flash may be incomplete until the "
                       "update is run again to its end."));
    connectGuarded(cancelButton, &QPushButton::clicked, this, "cancelClick",
                   [this] { cancelClick(); });
    // Owned by the Cancel button, its parent, and idle until showRunControls arms it.
    busyCancel_ = new BusyCancel(cancelButton);
    rowButtons_ = new QStackedWidget(this);
    rowButtons_->addWidget(chooseImageButton);
    rowButtons_->addWidget(cancelButton);
    // A stacked widget asks for the room of its largest page, so with a fixed size the bar keeps
    // its width when Cancel takes the other button's place.
    rowButtons_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* barCell = new QWidget(this);
    auto* barLayout = new QHBoxLayout(barCell);
    barLayout->setContentsMargins(10, 2, 10, 2);
    barLayout->addWidget(progressBar, 1);
    barLayout->addWidget(rowButtons_);
    return barCell;
}

// One action for the button, the context menu and the key, so all three say the same.
void FirmwareUpdaterWindow::makeChooseAction() {
    chooseImageAction = new QAction(QStringLiteral("Choose Firmware Image…"), this);
    chooseImageAction->setShortcut(QKeySequence::Open);
    chooseImageAction->setShortcutVisibleInContextMenu(true);
    // Adding the action to the window is what makes its shortcut work while no menu is open.
    addAction(chooseImageAction);
    // Queued: from the menu, the dialog opens once the menu has gone.
    connect(
        chooseImageAction, &QAction::triggered, this,
        [this] { guarded("chooseImageClick", [this] { chooseImageClick(); }); },
        Qt::QueuedConnection);
}

// Called in a pair around the avrdude run. After a cancel the filter is already disarmed, and the
// second disarm() does nothing.
void FirmwareUpdaterWindow::showRunControls(bool running) {
    rowButtons_->setCurrentWidget(running ? cancelButton : chooseImageButton);
    cancelButton->setEnabled(running);
    if (running)
        busyCancel_->arm();
    else
        busyCancel_->disarm();
}

// Reads the file anew each time, so the labels tell its present state. A file that cannot be read
// as an image stays selected: the line then says that it cannot be flashed, and the tooltip says
// why.
void FirmwareUpdaterWindow::showImage() {
    const QString which =
        usingBundledImage() ? QStringLiteral("the bundled firmware") : QStringLiteral("chosen");
    QString refusal;
    const auto image = readFirmwareImage(paths_.firmwareFile, &refusal);
    if (image) {
        imageLabel->setParts(QStringLiteral("Firmware: "), QFileInfo(image->path).fileName(),
                             QStringLiteral(" (%1), %2 bytes").arg(which, image->sizeText()));
        // One arg() for all: a "%3" in the path stays as it is.
        const QString identity =
            QStringLiteral("%1\n%2 bytes from 0x%3, CRC-32 %4")
                .arg(QDir::toNativeSeparators(image->path), image->sizeText(),
                     QStringLiteral("%1").arg(image->lowest, 4, 16, QLatin1Char('0')),
                     image->crcText());
        // Both labels carry the full identity. The lowest address in it is padded to four
        // hexadecimal digits, so 448 reads 0x01c0.
        nameLabel->setToolTip(identity);
        imageLabel->setToolTip(identity);
        trace(QStringLiteral("Firmware image: ") + image->identity());
    } else {
        imageLabel->setParts(QStringLiteral("Firmware: "),
                             QFileInfo(paths_.firmwareFile).fileName(),
                             QStringLiteral(" (%1) cannot be flashed").arg(which));
        nameLabel->setToolTip(refusal);
        imageLabel->setToolTip(refusal);
    }
}

// The new path is taken over only once the file has been read as an image; a refused file leaves
// the former choice in place, and the notice adds whether that one can still be flashed. Both the
// dialog and a drop come here.
bool FirmwareUpdaterWindow::chooseImage(const QString& path) {
    trace(QStringLiteral("Firmware image chosen: ") + path);
    QString refusal;
    const auto image = readFirmwareImage(path, &refusal);
    if (!image) {
        traceError(refusal);
        prompts_.popupError(refusal + QLatin1Char('\n') + stillToFlash());
        return false;
    }
    paths_.firmwareFile = image->path;
    showImage();
    return true;
}

// What an update would flash after a refused choice: said to be the same firmware only when that
// can still be flashed.
QString FirmwareUpdaterWindow::stillToFlash() const {
    const QString shown = QDir::toNativeSeparators(paths_.firmwareFile);
    if (!QFileInfo::exists(paths_.firmwareFile))
        return QStringLiteral("There is no firmware to flash: %1 does not exist.").arg(shown);
    // Only whether the file can be read as an image counts here; the reason is not shown, since
    // the notice already carries the one for the file just refused.
    QString refusal;
    if (!readFirmwareImage(paths_.firmwareFile, &refusal))
        return QStringLiteral("There is no firmware to flash: %1 cannot be flashed either.")
            .arg(shown);
    return QStringLiteral("The firmware to flash is still %1.").arg(shown);
}

void FirmwareUpdaterWindow::useBundledImage() {
    paths_.firmwareFile = bundledImage_;
    showImage();
}

void FirmwareUpdaterWindow::chooseImageClick() {
    if (Busy::instance().isBusy())
        return; // a key that came as the update began
    const auto path = prompts_.openFileName(
        QStringLiteral("Choose a Firmware Image"),
        FileFilter{QStringLiteral("Intel HEX files"), QStringLiteral("*.hex")});
    if (!path || path->isEmpty())
        return;
    chooseImage(*path);
}

// popup() returns while the menu is still open, so the menu lives on the heap and deletes itself
// on closing. Each call builds a new one, which is how the bundled entry reflects the present
// choice.
QMenu* FirmwareUpdaterWindow::imageMenu() {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // QMenu shows no tooltips for its entries by default; this one explains why the bundled entry
    // is greyed.
    menu->setToolTipsVisible(true);
    menu->addAction(chooseImageAction);
    QAction* bundled = menu->addAction(QStringLiteral("Use the Bundled Firmware"));
    bundled->setEnabled(!usingBundledImage());
    bundled->setToolTip(usingBundledImage() ? QStringLiteral("The bundled firmware is the one "
                                                             "an update writes now.")
                                            : QString());
    connectGuarded(bundled, &QAction::triggered, this, "useBundledImage",
                   [this] { useBundledImage(); });
    return menu;
}

void FirmwareUpdaterWindow::contextMenuEvent(QContextMenuEvent* event) {
    if (Busy::instance().isBusy())
        return;
    imageMenu()->popup(event->globalPos());
}

// Takes a single local file, and nothing while busy; Qt sends no drop for a drag that was not
// accepted. The file's name is not looked at here: readFirmwareImage judges the file after the
// drop.
void FirmwareUpdaterWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile() && !Busy::instance().isBusy())
        event->acceptProposedAction();
}

void FirmwareUpdaterWindow::dropEvent(QDropEvent* event) {
    // value(0) gives an empty URL when the list is empty, so that case ends in the same return as
    // a URL that is no local file.
    const QString path = event->mimeData()->urls().value(0).toLocalFile();
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop: a notice must not open inside the window system's drag.
    QTimer::singleShot(0, this,
                       [this, path] { guarded("drop image", [&] { chooseImage(path); }); });
}

// Runs avrdude and returns its outcome, leaving notices to the caller: the busy state lasts as
// long as this call, and a notice has to take input. The progress bar is left showing for
// updateButtonClick to hide.
AvrdudeOutcome FirmwareUpdaterWindow::flash(const QStringList& arguments) {
    BusyScope busy(QStringLiteral("Uploading Firmware ..."));
    nameLabel->setText(QStringLiteral("Uploading Firmware ..."));
    progressBar->setValue(0);
    progressBar->setFormat(QStringLiteral("Starting avrdude"));
    progressBar->show();
    // Lives in this call's stack frame, so cancel_ is reset before returning; a pointer kept
    // longer would dangle.
    AvrdudeCancel cancel;
    cancel_ = &cancel;
    // After the busy state began: its input filter is then the one that sees input second.
    showRunControls(true);
    Busy::instance().repaintNow();

    const AvrdudeOutcome outcome = runAvrdude(paths_.avrdudePath, arguments, limits());
    trace(QStringLiteral("avrdude returned: %1").arg(outcome.status));
    showRunControls(false);
    cancel_ = nullptr;

    nameLabel->setText(helpText);
    Busy::instance().repaintNow();
    return outcome;
}

void FirmwareUpdaterWindow::cancelClick() {
    // Nothing to stop when no run is on, and a second request for the same run is dropped.
    if (!cancel_ || cancel_->requested())
        return;
    trace(QStringLiteral("Cancel clicked: stopping avrdude"));
    // Disarmed first: an armed filter would answer the greying below by enabling the button again.
    busyCancel_->disarm();
    cancelButton->setEnabled(false);
    progressBar->setFormat(QStringLiteral("Stopping avrdude ..."));
    cancel_->cancel();
}

void FirmwareUpdaterWindow::updateButtonClick() {
    const QString port = portMenu->userChoice();
    const QStringList arguments = avrdudeArguments(paths_, port);
    trace(QStringLiteral("avrCommand is: ") + paths_.avrdudePath + QLatin1Char(' ') +
          arguments.join(QLatin1Char(' ')));
    QString refusal;
    // A chosen image that went or changed since it was chosen is named as the user's own.
    const auto image = readFirmwareImage(paths_.firmwareFile, &refusal);
    // A bundled image that cannot be read passes this test and is left to firmwareRunFault, which
    // gets the same paths. Both checks come before flash(), so a refusal here means that avrdude
    // was never started.
    if (!image && !usingBundledImage()) {
        prompts_.popupError(refusal + QStringLiteral("\nNothing was written to the pedal."));
        return;
    }
    if (const auto fault = firmwareRunFault(paths_, port)) {
        prompts_.popupError(*fault);
        return;
    }
    if (image)
        trace(QStringLiteral("Flashing ") + image->identity());

    // Busy while avrdude runs; the notice comes once the window takes input again.
    const AvrdudeOutcome outcome = flash(arguments);
    // Made after the run, so the bar stays until the notice call is over and goes on whichever
    // return is taken.
    const auto hideBar = qScopeGuard([this] { progressBar->hide(); });
    if (outcome.succeeded()) {
        prompts_.popupInfoDetails(QStringLiteral("Firmware Successfully Updated!"),
                                  avrdudeSuccessText(outcome.output, outcome.elapsedMs));
        return;
    }
    // Asked after success, so a run that counts as succeeded is reported as such even when Cancel
    // was clicked.
    if (outcome.cancelled) {
        reportCancelled(outcome);
        return;
    }
    const QString reason = avrdudeReason(outcome);
    const QString details = avrdudeFailureDetails(outcome, limits());
    prompts_.popupErrorDetails(
        failedText, reason.isEmpty() ? details : reason + QStringLiteral("\n\n") + details);
}

// What became of the flash, from how far avrdude had come: nothing written is no error.
void FirmwareUpdaterWindow::reportCancelled(const AvrdudeOutcome& outcome) {
    // One set of limits for the report and the details, so both are worded from the same values.
    // report.bad decides between an error and a plain notice.
    const AvrdudeLimits l = limits();
    const AvrdudeCancelReport report = avrdudeCancelReport(outcome, l);
    trace(QStringLiteral("Update cancelled: ") + report.text);
    if (report.bad)
        prompts_.popupErrorDetails(report.text, avrdudeFailureDetails(outcome, l));
    else
        prompts_.popupInfoDetails(report.text, avrdudeFailureDetails(outcome, l));
}

// Built anew for each use: during a run it carries the run's cancel object, afterwards a null one,
// when it only helps to word a notice.
AvrdudeLimits FirmwareUpdaterWindow::limits() {
    AvrdudeLimits l;
    l.timeLimitMs = avrdudeTimeLimitMs;
    l.killGraceMs = avrdudeKillGraceMs;
    l.stop = stopAvrdude;
    l.cancel = cancel_;
    // Once Cancel is clicked the bar says so, whatever avrdude still prints.
    const auto stopping = [this] { return cancel_ && cancel_->requested(); };
    // stopping is copied into both callbacks, since they outlive this call; it reads cancel_ when
    // it is run, not when it is made.
    l.progress = [this, stopping](const AvrdudeProgress& p) {
        if (stopping())
            return;
        // QProgressBar replaces %p with the percentage and leaves the lone % as it is: with the
        // range 0 to 100, a phase "Writing" at 42 reads "Writing 42 %".
        progressBar->setFormat(p.phase + QStringLiteral(" %p %"));
        progressBar->setValue(p.percent);
    };
    l.waiting = [this, stopping](int attempt, int attempts) {
        if (!stopping())
            progressBar->setFormat(QStringLiteral("Waiting for the bootloader: attempt %1 of %2")
                                       .arg(attempt)
                                       .arg(attempts));
    };
    return l;
}

} // namespace kv
