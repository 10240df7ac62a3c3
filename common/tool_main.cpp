#include "common/tool_main.h"

#include "common/busy_window.h"
#include "common/tool_frame.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

namespace kv {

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
    return app.exec();
}

} // namespace kv
