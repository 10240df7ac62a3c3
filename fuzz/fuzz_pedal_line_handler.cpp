// Any byte stream from the pedal into the bank model, as a Get, as records sent unasked and as a
// read of the pedal: the bank keeps its 128 slots, each ending in a line feed; a record placed is
// where it names; what came is what the pedal is known to hold (a read taken as Compare takes it);
// the rules over the slots hold for whatever came; and a send of the changes closes with what
// the pedal was read to hold in slot 127, never with the placeholder.
#include "core/bank.h"
#include "core/line_assembler.h"
#include "core/patch_record.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    kv::Bank bank;
    kv::DumpReceiver read;
    const int mode = data[0] % 3; // 0: a Get, 1: sent unasked, 2: a read of the pedal
    if (mode == 0)
        bank.startGet();
    kv::LineAssembler assembler;
    for (size_t i = 1; i < size; ++i) {
        const auto r = assembler.feed(static_cast<char>(data[i]));
        if (r.kind != kv::LineAssembler::Kind::Line)
            continue;
        const auto slot = kv::patchSlot(r.line);
        const bool names = slot && *slot >= 0 && *slot <= kv::maxPatch;
        if (mode == 0) {
            if (bank.takeGetRecord(r.line) == kv::DumpReceiver::Step::Repeated)
                break; // a slot that came twice ends the dump: its fetch takes no more
        } else if (mode == 1) {
            bank.takeUnaskedRecord(r.line);
        } else {
            read.take(r.line);
        }
        if (names && mode != 2 &&
            (bank.record(*slot) != r.line || bank.slot(*slot).pedal != r.line))
            std::abort();
    }
    kv::PedalLink link; // never opened: the session's rules without a port
    kv::PedalSession session(link, bank);
    if (mode == 2 && session.compared(read, read.whole()).isEmpty())
        std::abort();
    if (bank.records().size() != kv::patchCount)
        std::abort();
    for (const QString& record : bank.records())
        if (!record.endsWith(QLatin1Char('\n')))
            std::abort();
    const QList<int> differing = bank.differing();
    for (const int slot : bank.changes())
        if (!differing.contains(slot))
            std::abort();
    for (int slot = 0; slot < kv::patchCount; ++slot)
        if (bank.landsIn(slot) < 0 || bank.landsIn(slot) > kv::maxPatch)
            std::abort();
    const auto pedal127 = bank.slot(kv::maxPatch).pedal;
    const QList<int> changes = bank.changes();
    if (pedal127 && !changes.isEmpty() && !changes.contains(kv::maxPatch)) {
        const QList<kv::PacedMessage> messages = session.sendMessages(changes);
        if (messages.isEmpty() || messages.last().bytes != pedal127->toUtf8())
            std::abort();
    }
    return 0;
}
