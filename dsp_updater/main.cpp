#include "dsp_updater_window.h"
#include "tool_frame.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    const kv::FontConfigWarmUp fontConfig; // meanwhile the toolkit starts
    const kv::PortLister ports = kv::listPortsInBackground();
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KV-DSP-Updater"));
    kv::WidgetPrompts prompts;
    DspUpdaterWindow window(prompts, ports);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
