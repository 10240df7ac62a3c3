#include "tool_main.h"

#include "tool_frame.h"

#include <QApplication>
#include <QIcon>

namespace kv {

int runTool(int& argc, char* argv[], const QString& desktopName, ToolPorts ports, const ToolWindowMaker& makeWindow)
{
    const FontConfigWarmUp fontConfig; // both run while the toolkit starts
    const PortLister lister = ports == ToolPorts::Listed ? listPortsInBackground() : PortLister();
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(desktopName);
    WidgetPrompts prompts;
    const std::unique_ptr<QWidget> window = makeWindow(prompts, lister);
    prompts.setParent(window.get());
    window->show();
    return app.exec();
}

} // namespace kv
