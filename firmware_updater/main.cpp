/*
 * Hands runTool a factory for the updater window; runTool's result becomes the exit code.
 */
#include "common/tool_main.h"
#include "firmware_updater/firmware_updater_window.h"

int main(int argc, char* argv[]) {
    return kv::runTool(argc, argv, QStringLiteral("com.kestova.KV-Firmware-Updater"),
                       kv::ToolPorts::Listed,
                       [](kv::Prompts& prompts, const kv::PortLister& ports) {
                           // The window keeps prompts by reference, so prompts must outlive it.
                           return std::make_unique<kv::FirmwareUpdaterWindow>(prompts, ports);
                       });
}
