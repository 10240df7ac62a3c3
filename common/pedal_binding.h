#pragma once

#include "core/pedal_link.h"

#include <QString>

#include <functional>

class QObject;

namespace kv {

class PortChooser;
class Prompts;

// What a window does with what its pedal link reports.
struct PedalBinding {
    // The status row: why a pick did not connect, that the pedal's port is back, "" to clear.
    std::function<void(const QString&)> showStatus;
    // The connection label, and whatever else a window resets when the connection changes.
    std::function<void(bool identified)> connectionChanged;
    // The pedal's port failed. Returns true when the window has told the user itself; otherwise
    // the standard notice is shown, unless busy work runs (its failed write reports it).
    std::function<bool()> portLost;
};

// Binds a window's port chooser to its link the same way in every tool: a pick opens and
// identifies, a new listing may bring the pedal back, a reconnection shows its port in the
// chooser, a port that will not open or that fails is told to the user.
void bindPedalLink(PortChooser* chooser, PedalLink& link, QObject* context, Prompts& prompts,
                   const PedalBinding& binding);

} // namespace kv
