#include "librarian_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(QStringLiteral(":/kestova.png")));
    app.setDesktopFileName(QStringLiteral("com.kestova.KV-Librarian"));
    kv::WidgetPrompts prompts;
    LibrarianWindow window(prompts, kv::systemPortNames);
    prompts.setParent(&window);
    window.show();
    return app.exec();
}
