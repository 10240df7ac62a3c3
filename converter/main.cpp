#include "converter_window.h"
#include "tool_main.h"

int main(int argc, char* argv[]) {
    return kv::runTool(argc, argv, QStringLiteral("com.kestova.KVFileConverter"),
                       kv::ToolPorts::NotUsed, [](kv::Prompts& prompts, const kv::PortLister&) {
                           return std::make_unique<ConverterWindow>(prompts);
                       });
}
