/*
 * Starts the converter: runTool gets its desktop name, no port listing and a lambda that builds
 * the ConverterWindow.
 */
#include "common/tool_main.h"
#include "converter/converter_window.h"

int main(int argc, char* argv[]) {
    return kv::runTool(argc, argv, QStringLiteral("com.kestova.KVFileConverter"),
                       kv::ToolPorts::NotUsed, [](kv::Prompts& prompts, const kv::PortLister&) {
                           return std::make_unique<kv::ConverterWindow>(prompts);
                       });
}
