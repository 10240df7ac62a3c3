/*
 * Starts the DSP updater by giving runTool an application id, the port mode and a factory for the
 * window.
 */
#include "common/tool_main.h"
#include "dsp_updater/dsp_updater_window.h"

int main(int argc, char* argv[]) {
    return kv::runTool(argc, argv, QStringLiteral("com.kestova.KV-DSP-Updater"),
                       kv::ToolPorts::Listed,
                       [](kv::Prompts& prompts, const kv::PortLister& ports) {
                           return std::make_unique<kv::DspUpdaterWindow>(prompts, ports);
                       });
}
