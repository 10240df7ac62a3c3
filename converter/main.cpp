#include "converter_window.h"
#include "tool_frame.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    const kv::FontConfigWarmUp fontConfig; // meanwhile the toolkit starts
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KVFileConverter"));
    kv::WidgetPrompts prompts;
    ConverterWindow window(prompts);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
