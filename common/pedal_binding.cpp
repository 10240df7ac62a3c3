/*
 * Joins the chooser's signals to the link and carries the link's reports back to the chooser, the
 * prompts and the window's callbacks. The handlers keep the chooser's address and references to
 * the link and the prompts, so those must outlive the connections.
 */
#include "common/pedal_binding.h"

#include "common/port_chooser.h"
#include "common/prompts.h"
#include "core/busy.h"
#include "core/guard.h"

namespace kv {

void bindPedalLink(PortChooser* chooser, PedalLink& link, QObject* context, Prompts& prompts,
                   const PedalBinding& binding) {
    connectGuarded(chooser, &PortChooser::picked, context, "change_dropdown",
                   [&link](const QString& device) { link.change_dropdown(device); });
    connectGuarded(chooser, &PortChooser::portsListed, context, "portsListed",
                   [&link](const QStringList& devices) { link.portsListed(devices); });
    connectGuarded(
        &link, &PedalLink::reconnecting, context, "reconnecting", [chooser](const QString& device) {
            // Setting the index emits currentIndexChanged but not activated, so picked stays
            // silent and change_dropdown() is not called again. A device missing from the list
            // gives -1, which leaves nothing selected.
            chooser->setCurrentIndex(chooser->choices().indexOf(device)); // shown, not picked
        });
    connectGuarded(&link, &PedalLink::identificationHint, context, "identificationHint",
                   binding.showStatus);
    connectGuarded(&link, &PedalLink::connectionChanged, context, "connectionChanged",
                   binding.connectionChanged);
    connectGuarded(
        &link, &PedalLink::openFailed, context, "openFailed",
        [&prompts](const QString&, const QString& reason) { prompts.popupError(reason); });
    connectGuarded(&link, &PedalLink::portFailed, context, "portFailed",
                   [&prompts, portLost = binding.portLost] {
                       // The callback may be empty, so it is tested first. It runs during busy
                       // work too; only the standard notice is held back then.
                       if (portLost && portLost())
                           return;
                       if (!Busy::instance().isBusy())
                           prompts.popupError(
                               QStringLiteral("The connection to the pedal was lost.\n"
                                              "Check the cable and choose the serial port again."));
                   });
}

} // namespace kv
