#include "dsp_updater_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    const kv::PortLister ports = kv::listPortsInBackground(); // meanwhile the toolkit starts
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KV-DSP-Updater"));
    kv::WidgetPrompts prompts;
    DspUpdaterWindow window(prompts, ports);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
