#pragma once

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "common/tool_frame.h"
#include "core/dsp_upload.h"
#include "core/intel_hex.h"
#include "core/pedal_link.h"
#include "core/resources.h"

#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace kv {

// The DSP updater's window: port, MEM choice, Update Pedal, and the upload with its progress bar.
class DspUpdaterWindow : public QWidget {
    Q_OBJECT
  public:
    inline static const QString version = QStringLiteral("1.0.0");
    inline static const QString helpMessage = QStringLiteral(
        "Choose your Serial Port and MEM1 or MEM2 then click the 'Update Pedal' button");
    static constexpr int pBarLength = 200;
    static constexpr int selectedMEM = 2;
    // From this expected length on, the progress bar shows how long the upload takes.
    static constexpr int longUploadSeconds = 30;

    DspUpdaterWindow(kv::Prompts& prompts, const kv::PortLister& lister, QWidget* parent = nullptr);

    int memVar = selectedMEM;
    void updateButtonClick();
    void memSelected(int memNumber);

    QLabel* nameLabel = nullptr;
    QProgressBar* pb1 = nullptr;
    QLabel* statusLabel = nullptr; // why a pick did not connect, or that the pedal came back
    QLabel* serialPortLabel = nullptr;
    kv::PortChooser* portMenu = nullptr;
    QLabel* connectedLabel = nullptr;
    QPushButton* updateButton = nullptr;
    QRadioButton* mem1Button = nullptr;
    QRadioButton* mem2Button = nullptr;

    kv::PedalLink& link() { return link_; }
    bool identified() const { return link_.identified(); }

  private:
    void buildBarRow(QGridLayout* grid);
    void buildPortRow(QGridLayout* grid, const PortLister& lister);
    void buildButtonRow(QGridLayout* grid);
    QButtonGroup* memGroup_ = nullptr;
    void showConnection(bool connected);
    void backToIdle();
    void showStatus(const QString& text);
    // The bar's text (a QProgressBar format), or none when empty.
    void showBarText(const QString& format);
    enum class UploadOutcome { Completed, Refused, Failed };
    // The upload from the sending text on, all under the busy state; a plan refused for its
    // labels ends it there. The caller tells the user the outcome.
    UploadOutcome upload(int n, const kv::UploadPlan& plan);
    // The notice that says how an upload ended.
    void tellOutcome(UploadOutcome outcome, int n, const kv::UploadPlan& plan);

    kv::Prompts& prompts_;
    kv::Fonts fonts_;
    kv::PedalLink link_;
};

} // namespace kv
