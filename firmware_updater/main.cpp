#include "firmware_updater_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KV-Firmware-Updater"));
    kv::WidgetPrompts prompts;
    FirmwareUpdaterWindow window(prompts, kv::systemPortNames);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
