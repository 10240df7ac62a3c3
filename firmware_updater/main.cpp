#include "firmware_updater_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kv::WidgetPrompts prompts;
    FirmwareUpdaterWindow window(prompts, kv::systemPortNames);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
