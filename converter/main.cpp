#include "converter_window.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    kv::WidgetPrompts prompts;
    ConverterWindow window(prompts);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
