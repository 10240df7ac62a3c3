#pragma once

#include "core/pedal_link.h"
#include "support/bank_fixture.h"
#include "support/pty_pedal.h"
#include "support/scripted_prompts.h"

#include <QStringList>
#include <QTest>

#include <optional>

// The window chooses the pedal's port, as a pick in the port menu does (the first entry when the
// pedal is listed under a name of its own, a link to the pty); the pedal greets the opening as it
// does when it boots. True when the window says it is connected.
template <typename Window>
bool connectToPedal(Window& w, PtyPedal& pedal,
                    int identifyWaitMs = kv::PedalLink::identifyWaitMs) {
    w.link().setIdentifyWait(identifyWaitMs);
    pedal.greetOnOpen();
    const auto entry = w.portMenu->choices().indexOf(pedal.slavePath());
    emit w.portMenu->activated(entry < 0 ? 0 : static_cast<int>(entry));
    return w.identified();
}

// The librarian's Get Patches, to its end. True when the transfer ended.
template <typename Window> bool getPatches(Window& w) {
    w.getPatchesButton->click();
    return QTest::qWaitFor([&w] { return !w.transferInProgress; }, 10000);
}

// A tool's window with the pedal on a pseudo-terminal: the window lists the pty (and
// `otherPorts` after it), and the pty is chosen in its port menu, so the window is connected
// once the rig stands. With a bank, the pedal keeps it and answers "RX-" with it; without, the
// test plays the pedal by hand.
template <typename Window> struct PedalRig {
    struct Options {
        std::optional<QStringList> bank;
        // The tools' own wait: it ends as soon as the pedal has said who it is, so a busy
        // machine costs time here, never a failed connection.
        int identifyWaitMs = kv::PedalLink::identifyWaitMs;
        bool connect = true;
    };

    PtyPedal pedal;
    ScriptedPrompts prompts;
    QStringList otherPorts;
    Window w{prompts, [this] { return QStringList{pedal.slavePath()} + otherPorts; }};
    const Options options;

    PedalRig() : PedalRig(Options{}) {}
    explicit PedalRig(const Options& o) : options(o) {
        if (options.bank)
            pedal.playBank(*options.bank);
        if (options.connect)
            QVERIFY2(connectPedal(), "the window did not connect to the pedal");
    }

    bool connectPedal() { return connectToPedal(w, pedal, options.identifyWaitMs); }
    bool fetch() { return getPatches(w); }
};
