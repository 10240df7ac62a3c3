#include "converter_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KVFileConverter"));
    kv::WidgetPrompts prompts;
    ConverterWindow window(prompts);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
