#include "dsp_updater_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kv::WidgetPrompts prompts;
    DspUpdaterWindow window(prompts, kv::systemPortNames);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
