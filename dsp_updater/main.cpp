#include "dsp_updater_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KV-DSP-Updater"));
    kv::WidgetPrompts prompts;
    DspUpdaterWindow window(prompts, kv::systemPortNames);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
