#include "common/tool_main.h"

#include "common/busy_window.h"
#include "common/first_paint.h"
#include "common/port_chooser.h"
#include "common/tool_frame.h"
#include "core/guard.h"
#include "core/platform/platform.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>

namespace kv {

namespace {
// With KV_REPORT_STARTUP set, the program writes "SHOWN <peak kB> <steady clock ns>" to stderr
// once its window is on screen, and ends: how start-up is timed from outside.
class StartupReport : public QObject {
  public:
    // On the window's own native window, once it is shown: nothing else passes this filter.
    explicit StartupReport(QWidget* window) : QObject(window), window_(window) {
        window->windowHandle()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched == window_->windowHandle())
            QTimer::singleShot(0, this, [this] { reportIfShown(); });
        return false;
    }

  private:
    void reportIfShown() {
        if (done_ || !window_->windowHandle() || !window_->windowHandle()->isExposed())
            return;
        done_ = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::fprintf(stderr, "SHOWN %ld %lld\n", platform::peakMemoryKb(),
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stderr);
        QCoreApplication::quit();
    }
    QWidget* window_;
    bool done_ = false;
};

// The tools' icon, read by the toolkit's own PNG reader: asked to guess, the toolkit loads each
// image format plugin on the system to ask it whether it reads PNG.
QIcon toolIcon() {
    QImageReader reader(QStringLiteral(":/kestova.png"), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}
} // namespace

int runTool(int& argc, char* argv[], const QString& desktopName, ToolPorts ports,
            const ToolWindowMaker& makeWindow) {
    // A tool started from a console whose reader has gone (a closed pipe, a terminal that was
    // shut) would otherwise be killed by its next trace line. The write fails instead, and the
    // trace drops it.
    platform::ignoreBrokenPipe();
    const FontConfigWarmUp fontConfig; // runs while the toolkit starts
    QApplication app(argc, argv);
    app.setDesktopFileName(desktopName);
    setGivenPorts(givenPortsIn(QCoreApplication::arguments()));
    BusyInputFilter::ensureInstalled();
    WidgetPrompts prompts;
    // The ports are first listed once the window is on screen (see PortLister::listedLater).
    const std::unique_ptr<QWidget> window =
        makeWindow(prompts, ports == ToolPorts::Listed ? PortLister::listedLater(systemPortNames)
                                                       : PortLister());
    prompts.setParent(window.get());
    // The window is not drawn with its icon: decoding the icon and handing it to the window
    // system come right after the first frame.
    afterFirstPaint(window.get(), [] { QApplication::setWindowIcon(toolIcon()); });
    // A port given with --port is the one the user means: it is opened as if picked, so the
    // window connects without a second choice of the same port.
    if (auto* chooser = window->findChild<PortChooser*>(); chooser && ports == ToolPorts::Listed)
        afterFirstPaint(window.get(), [chooser] {
            guarded("the port given", [chooser] { chooser->pickGivenPort(); });
        });
    window->show();
    if (qEnvironmentVariableIsSet("KV_REPORT_STARTUP") && window->windowHandle())
        new StartupReport(window.get());
    return app.exec();
}

} // namespace kv
