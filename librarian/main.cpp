/*
 * Starts the librarian by handing runTool the application id, the port mode and a factory for the
 * window.
 */
#include "common/tool_main.h"
#include "librarian/librarian_window.h"

int main(int argc, char* argv[]) {
    return kv::runTool(argc, argv, QStringLiteral("com.kestova.KV-Librarian"),
                       kv::ToolPorts::Listed,
                       [](kv::Prompts& prompts, const kv::PortLister& ports) {
                           return std::make_unique<kv::LibrarianWindow>(prompts, ports);
                       });
}
