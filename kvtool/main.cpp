#include "kvtool/commands.h"

#include "core/platform/platform.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>
#include <memory>

int main(int argc, char* argv[]) {
#ifdef SIGPIPE
    // A closed pipe behind standard output ends a write, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::unique_ptr<QCoreApplication> app;
    if (kv::tool::drawsPages(arguments)) {
        // Fonts need Qt Gui; a console has no display to give it.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
            !kv::platform::headlessQtPlatform().isEmpty())
            qputenv("QT_QPA_PLATFORM", kv::platform::headlessQtPlatform());
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("kvtool"));
    return kv::tool::run(QCoreApplication::arguments());
}
