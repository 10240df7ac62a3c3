#include "common/tool_main.h"

#include "common/busy_window.h"
#include "common/tool_frame.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace kv {

namespace {
// The program's peak memory in kB (Linux); 0 where the system does not say.
long peakMemoryKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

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
        std::fprintf(stderr, "SHOWN %ld %lld\n", peakMemoryKb(),
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stderr);
        QCoreApplication::quit();
    }
    QWidget* window_;
    bool done_ = false;
};
} // namespace

int runTool(int& argc, char* argv[], const QString& desktopName, ToolPorts ports,
            const ToolWindowMaker& makeWindow) {
#ifdef Q_OS_UNIX
    // A tool started from a console whose reader has gone (a closed pipe, a terminal that was
    // shut) would otherwise be killed by its next trace line. The write fails instead, and the
    // trace drops it.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const FontConfigWarmUp fontConfig; // both run while the toolkit starts
    const PortLister lister = ports == ToolPorts::Listed ? listPortsInBackground() : PortLister();
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(desktopName);
    setGivenPorts(givenPortsIn(QCoreApplication::arguments()));
    BusyInputFilter::ensureInstalled();
    WidgetPrompts prompts;
    const std::unique_ptr<QWidget> window = makeWindow(prompts, lister);
    prompts.setParent(window.get());
    window->show();
    if (qEnvironmentVariableIsSet("KV_REPORT_STARTUP") && window->windowHandle())
        new StartupReport(window.get());
    return app.exec();
}

} // namespace kv
