#include "kvtool/commands.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char* argv[]) {
#ifdef SIGPIPE
    // A closed pipe behind standard output ends a write, not the program.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvtool"));
    return kv::tool::run(QCoreApplication::arguments());
}
