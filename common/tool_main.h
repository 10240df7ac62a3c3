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

// The whole of a tool's main(): the font configuration read and, where the tool uses them, the
// serial ports listed while the toolkit starts; then the application with the tools' icon and
// the tool's desktop name, and the window that makeWindow builds, until it is closed.
int runTool(int& argc, char* argv[], const QString& desktopName, ToolPorts ports,
            const ToolWindowMaker& makeWindow);

} // namespace kv
