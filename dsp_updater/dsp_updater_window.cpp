/*
 * Builds the window that sends a HEX image to one of the pedal's two memories, and runs that
 * upload. The constructor lays out the rows, ties the port chooser to link_ and then starts
 * polling. A click on Update Pedal goes through the connection check, the file choice and
 * prepareUpload, then upload() turns the plan into paced messages, and tellOutcome reports the
 * end. The progress bar and the connection status share one cell, so showStatus looks at the bar
 * before it shows anything. The long work runs under a BusyScope, and the step texts published by
 * Busy appear in the bar.
 */
#include "dsp_updater/dsp_updater_window.h"

#include "core/dsp_upload.h"

#include "common/busy_window.h"
#include "common/pedal_binding.h"
#include "core/guard.h"
#include "core/intel_hex.h"
#include "core/paced_sender.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/wording.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace kv {

DspUpdaterWindow::DspUpdaterWindow(Prompts& prompts, const PortLister& lister, QWidget* parent)
    : QWidget(parent), prompts_(prompts), fonts_(Fonts::make()) {
    trace(QStringLiteral("OS is ") + osName());
    trace(QStringLiteral("Resource path: ") + resource_path(QString()));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);

    nameLabel = new QLabel(helpMessage, this);
    nameLabel->setFont(fonts_.helv12);
    nameLabel->setContentsMargins(5, 10, 5, 10);
    nameLabel->setAlignment(Qt::AlignCenter);
    grid->addWidget(nameLabel, 0, 0, 1, 3);

    // The three rows come before the connections, which need memGroup_, updateButton and portMenu
    // to exist.
    buildBarRow(grid);
    buildPortRow(grid, lister);
    buildButtonRow(grid);
    connectGuarded(memGroup_, &QButtonGroup::idClicked, this, "memSelected",
                   [this](int id) { memSelected(id); });
    connectGuarded(updateButton, &QPushButton::clicked, this, "updateButtonClick",
                   [this] { updateButtonClick(); });
    link_.setChoiceTracePrefix(QStringLiteral("You chose: "));
    bindPedalLink(portMenu, link_, this, prompts_,
                  {[this](const QString& status) { showStatus(status); },
                   [this](bool connected) { showConnection(connected); },
                   {}});
    new BusyLook(this);

    setupToolWindow(this, QStringLiteral("Kestova DSP Updater Version ") + version,
                    QSize(600, 160));
    // Started last, when the labels that the bound callbacks write to have been built.
    link_.startPolling();
}

// The progress bar, and the connection's status in the same row.
void DspUpdaterWindow::buildBarRow(QGridLayout* grid) {
    pb1 = new QProgressBar(this);
    pb1->setRange(0, 100);
    pb1->setTextVisible(false);
    pb1->setFixedWidth(pBarLength);
    pb1->setAccessibleName(QStringLiteral("Upload progress"));
    // A hidden bar keeps its room in the layout, so the row does not collapse when an upload ends.
    QSizePolicy keep = pb1->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    pb1->setSizePolicy(keep);
    pb1->hide();
    auto* barCell = new QWidget(this);
    auto* barLayout = new QGridLayout(barCell);
    barLayout->setContentsMargins(0, 5, 0, 5);
    barLayout->addWidget(pb1, 0, 0, Qt::AlignCenter);
    // The status of the connection shares the bar's row; the two are never shown together.
    statusLabel = new QLabel(this);
    statusLabel->setFont(fonts_.helv12);
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->hide();
    barLayout->addWidget(statusLabel, 0, 0, Qt::AlignCenter);
    grid->addWidget(barCell, 1, 0, 1, 3);
}

void DspUpdaterWindow::buildPortRow(QGridLayout* grid, const PortLister& lister) {
    serialPortLabel = new QLabel(QStringLiteral("Select Serial Port ->"), this);
    serialPortLabel->setFont(fonts_.helv16);
    grid->addWidget(serialPortLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);

    portMenu = new PortChooser(lister, this);
    serialPortLabel->setBuddy(portMenu);
    grid->addWidget(portMenu, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);

    connectedLabel = new QLabel(this);
    connectedLabel->setFont(fonts_.helv16);
    grid->addWidget(connectedLabel, 2, 2, Qt::AlignLeft | Qt::AlignVCenter);
    showConnection(false);
    reserveStatusWidth(connectedLabel, QStringLiteral("   Connected   "));
}

// Update Pedal and the choice of memory.
void DspUpdaterWindow::buildButtonRow(QGridLayout* grid) {
    updateButton =
        makeColouredButton(QStringLiteral("Update Pedal"), QStringLiteral("CYAN"), 15, this);
    auto* buttonCell = new QWidget(this);
    auto* buttonLayout = new QGridLayout(buttonCell);
    buttonLayout->setContentsMargins(5, 5, 5, 5);
    buttonLayout->addWidget(updateButton, 0, 0, Qt::AlignCenter);
    grid->addWidget(buttonCell, 3, 0);

    mem1Button = new QRadioButton(QStringLiteral("MEM 1"), this);
    mem2Button = new QRadioButton(QStringLiteral("MEM 2"), this);
    memGroup_ = new QButtonGroup(this);
    // The ids are the memory numbers themselves: idClicked hands 1 or 2 straight to memSelected,
    // which stores it in memVar for the next upload.
    memGroup_->addButton(mem1Button, 1);
    memGroup_->addButton(mem2Button, 2);
    for (QRadioButton* b : {mem1Button, mem2Button}) {
        b->setFont(fonts_.helv14);
        grid->addWidget(b, 3, b == mem1Button ? 1 : 2, Qt::AlignCenter);
    }
    // Checking a button from code does not emit idClicked, so memSelected does not run here. The
    // check agrees with memVar because that starts at selectedMEM, which is 2; a new default has
    // to change both.
    mem2Button->setChecked(true);
}

void DspUpdaterWindow::showConnection(bool connected) {
    showConnectionStatus(connectedLabel, connected, QStringLiteral("   Connected   "));
}

void DspUpdaterWindow::memSelected(int memNumber) {
    memVar = memNumber;
    trace(QStringLiteral("Selected MEM%1").arg(memNumber));
}

// Ends both the refused and the finished upload. Only the help text and the bar are put back; the
// busy state ends when upload() returns.
void DspUpdaterWindow::backToIdle() {
    nameLabel->setText(helpMessage);
    Busy::instance().repaintNow();
    pb1->hide();
}

// Works as a row of gates: no identified pedal, a cancelled file dialog or a refused plan each
// return before upload() is called. A refusal over the labels is the exception, as upload()
// handles that one itself.
void DspUpdaterWindow::updateButtonClick() {
    trace(QStringLiteral("Update Pedal button clicked"));
    if (!link_.identified()) {
        prompts_.popupError(
            QStringLiteral("You must be connected to the pedal via USB\n"
                           "Check your USB cable and choose the correct Serial Port"));
        return;
    }
    // Copied once, so the file prompt, the plan, the messages and the final notice all speak of
    // the same memory even if memVar changes in between.
    const int n = memVar;
    prompts_.popupInfo(
        QStringLiteral("Before proceeding, please ensure your Kestova has its 12V power supply "
                       "connected and turned on."));
    const auto path =
        prompts_.openFileName(QStringLiteral("Select a MEM%1.hex file to open").arg(n),
                              FileFilter{QStringLiteral("hex files"), QStringLiteral("*.hex")});
    if (!path) {
        trace(QStringLiteral("User cancelled"));
        return;
    }
    trace(*path);

    // Everything that can be refused is refused before a byte goes to the pedal.
    const UploadPlan plan = prepareUpload(*path, n);
    using Refusal = UploadPlan::Refusal;
    // A plan without an image has to leave here, since the lines below and upload() dereference
    // plan.image.
    if (!plan.image) {
        traceError(plan.detail);
        prompts_.popupError(plan.reason);
        return;
    }
    trace(QString::number(plan.image->byteCount()));
    // Here an image exists but its content cannot be sent. Other refusals pass on to upload(),
    // which returns Refused, so that their notice comes from tellOutcome.
    if (plan.refusal == Refusal::NotOneRun || plan.refusal == Refusal::Empty) {
        prompts_.popupError(plan.reason);
        return;
    }
    // Names the pedal will get cut are named before anything goes out.
    if (!plan.notice.isEmpty())
        prompts_.popupInfo(plan.notice);

    // The upload runs busy; every notice that ends it comes after the busy state is over, so the
    // user can answer it.
    tellOutcome(upload(n, plan), n, plan);
}

// Called with the result of upload(), whose BusyScope has already been destroyed by then. A
// refusal shows plan.detail separately when there is one, otherwise the reason alone.
void DspUpdaterWindow::tellOutcome(UploadOutcome outcome, int n, const UploadPlan& plan) {
    switch (outcome) {
    case UploadOutcome::Completed:
        prompts_.popupInfo(
            QStringLiteral(
                "DSP Upload to MEM%1 completed.\nAfter updating MEM2 the new program names and "
                "knob "
                "labels will only take effect after you power off your Kestova and re-start it.")
                .arg(n));
        break;
    case UploadOutcome::Refused:
        if (plan.detail.isEmpty())
            prompts_.popupError(plan.reason);
        else
            prompts_.popupErrorDetails(plan.reason, plan.detail);
        break;
    case UploadOutcome::Failed:
        prompts_.popupError(
            QStringLiteral("The upload to MEM%1 did not complete: the pedal stopped answering.\n"
                           "Check the cable, choose the serial port again and repeat the update.")
                .arg(n));
        break;
    }
}

void DspUpdaterWindow::showBarText(const QString& format) {
    // Visibility is compared as well as the format, because an empty text only hides the old
    // format and leaves it stored in the bar. Without that check, the same format could not be
    // shown again after being hidden.
    if (format == pb1->format() && pb1->isTextVisible() == !format.isEmpty())
        return;
    pb1->setTextVisible(!format.isEmpty());
    if (!format.isEmpty())
        pb1->setFormat(format);
    // The bar keeps its length unless a text needs more.
    const int needed =
        format.isEmpty() ? 0 : pb1->fontMetrics().horizontalAdvance(pb1->text()) + 24;
    // With pBarLength at 200, a text 100 pixels wide needs 124 and the bar stays at 200, while a
    // text of 250 pixels widens it to 274. An empty text needs 0, which brings the bar back to
    // 200.
    pb1->setFixedWidth(std::max(pBarLength, needed));
    Busy::instance().repaintNow();
}

void DspUpdaterWindow::showStatus(const QString& text) {
    statusLabel->setText(text);
    // isHidden is the bar's own flag, so the answer does not depend on whether the window itself
    // is on screen.
    statusLabel->setVisible(!text.isEmpty() && pb1->isHidden());
}

// Expects a plan that holds an image. It shows the sending text and the bar, leaves early if the
// plan is refused, and otherwise builds the messages and hands them to sendPaced, whose callback
// moves the bar. Both ways out go through backToIdle.
DspUpdaterWindow::UploadOutcome DspUpdaterWindow::upload(int n, const UploadPlan& plan) {
    BusyScope busy(QStringLiteral("Uploading"));
    // Clears the status before the bar appears in the same cell.
    showStatus(QString());
    trace(QStringLiteral("DSP Updater is sending DSP code to your Kestova"));
    nameLabel->setText(
        QStringLiteral("DSP Updater is sending DSP code to your Kestova's MEM%1").arg(n));
    Busy::instance().repaintNow();
    // Reset while the bar is still hidden, so the end value of an earlier upload does not flash
    // up.
    pb1->setValue(0);
    pb1->show();
    Busy::instance().repaintNow();

    trace(preface(n));
    if (n == 2)
        trace(QStringLiteral("Labels filename is: ") + plan.labelFilename);
    // Leaves before the messages are built, so a refused plan sends nothing to the pedal.
    if (plan.refusal != UploadPlan::Refusal::None) {
        backToIdle();
        return UploadOutcome::Refused;
    }

    const QList<PacedMessage> messages = dspUploadMessages(n, *plan.image, plan.labelLines);
    // A long upload says how long it will take, so nobody pulls the cable thinking it hangs; the
    // waits and the names say what they are, so the bar never sits still without a word.
    const int durationMs = expectedDurationMs(messages);
    // The limit is 29000 ms because aboutDuration rounds up: 29001 ms already reads "about 30 s",
    // which is longUploadSeconds, while 29000 ms would read 29 s and gets no text.
    const QString dataFormat = durationMs > (longUploadSeconds - 1) * 1000
                                   ? QStringLiteral("%p% of ") + aboutDuration(durationMs)
                                   : QString();
    showBarText(dataFormat);
    // While messages go out, a step text replaces the duration, and an empty one brings dataFormat
    // back.
    const QMetaObject::Connection steps =
        connect(&Busy::instance(), &Busy::progressChanged, this,
                [this, dataFormat](const QString& text, int, int) {
                    showBarText(text.isEmpty() ? dataFormat
                                               : QString(text).replace(QLatin1Char('%'),
                                                                       QStringLiteral("%%")));
                });
    const PacedResult result = sendPaced(link_, messages, nullptr, [this](double value) {
        pb1->setValue(static_cast<int>(value)); // the bar's steps are whole percent
        Busy::instance().repaintNow();
    });
    // Busy outlives this upload, so a connection left in place would add one more handler per
    // upload, each holding its own old dataFormat.
    disconnect(steps);
    // Also takes the bar back to its normal width for the next upload.
    showBarText(QString());
    backToIdle();
    return result.ok ? UploadOutcome::Completed : UploadOutcome::Failed;
}

} // namespace kv
