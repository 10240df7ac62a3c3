#pragma once

#include "common/prompts.h"
#include "core/port_list.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace kv {

enum class ToolPorts { Listed, NotUsed };
using ToolWindowMaker = std::function<std::unique_ptr<QWidget>(Prompts&, const PortLister&)>;

// The whole of a tool's main(): the font configuration read while the toolkit starts; then the
// application with the tool's desktop name, and the window that makeWindow builds until it is
// closed. Where the tool uses them, the serial ports are first listed once that window is on
// screen; the tools' icon comes right after its first frame.
int runTool(int& argc, char* argv[], const QString& desktopName, ToolPorts ports,
            const ToolWindowMaker& makeWindow);

} // namespace kv
