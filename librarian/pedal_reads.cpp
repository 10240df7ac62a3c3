// Reading the pedal's bank: the fetches of Get from Pedal and Compare, which run beside the
// window's events, and the lines the pedal sends, into the bank (or to the session's read around
// a send).

#include "librarian/patch_flows.h"

#include "common/prompts.h"
#include "core/busy.h"
#include "core/guard.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/set_list.h"
#include "core/snapshot_kind.h"
#include "core/trace.h"
#include "librarian/patches_pane.h"
#include "librarian/status_row.h"

namespace kv {

bool PatchFlows::startFetch(FetchFor what) {
    fetch_ = std::make_unique<DumpFetch>(link_, dumpSilenceMs);
    fetchFor_ = what;
    connectGuarded(fetch_.get(), &DumpFetch::finished, this, "dump end",
                   [this](DumpFetch::End how) { fetchEnded(how); });
    if (!fetch_->start()) {
        fetch_.reset();
        return false;
    }
    transferInProgress = true;
    status_.say(readProgressText(QString()));
    return true;
}

QString PatchFlows::readProgressText(const QString& what) const {
    const int received = session.reading() ? session.received() : receivedSoFar();
    if (!what.isEmpty())
        return QStringLiteral("%1: %2 of %3").arg(what).arg(received).arg(patchCount);
    return fetchFor_ == FetchFor::Get
               ? QStringLiteral("Receiving patches: %1 of %2").arg(received).arg(patchCount)
               : QStringLiteral("Comparing with the pedal: %1 of %2").arg(received).arg(patchCount);
}

void PatchFlows::sayReadProgress() {
    if (fetch_ && fetch_->running())
        status_.say(readProgressText(QString()));
}

void PatchFlows::receivePatchLine(const QString& line) {
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch) {
        QString shown = line;
        shown.chop(1);
        traceError(QStringLiteral("Ignored a line from the pedal that holds no patch slot: %1")
                       .arg(shown));
        return;
    }
    if (session.reading()) {
        session.take(line); // a read around a send: its runner takes it from here
        return;
    }
    if (fetch_ && fetch_->running()) {
        if (fetchFor_ == FetchFor::Get) {
            bank_.takeGetRecord(line);
            trace(line);
        }
        fetch_->take(line); // its end, when this was the last record, says how it went
        if (fetch_->running())
            readProgress_.request();
        return;
    }
    // The rest of a dump that did not end is not records sent unasked: dropped until the line
    // goes quiet.
    if (draining_.isValid() && draining_.elapsed() < dumpSilenceMs) {
        draining_.restart();
        QString shown = line;
        shown.chop(1);
        traceError(QStringLiteral("Ignored a record after a dump that did not end: %1").arg(shown));
        return;
    }
    draining_.invalidate();
    // Sent unasked: the bank takes it, and the pedal holds it.
    bank_.takeUnaskedRecord(line);
    trace(line);
    showPedalStatus(QString());
}

void PatchFlows::fetchEnded(DumpFetch::End how) {
    transferInProgress = false;
    readProgress_.drop(); // how it ended is said instead
    if (fetchFor_ == FetchFor::Get)
        bank_.getEnded(); // the list's marks, the title and the set list look again
    if (how == DumpFetch::End::Overrun)
        draining_.start();
    patches_->updateEditActions(); // Undo and the edits wait no longer
    if (fetchFor_ == FetchFor::Compare)
        endCompare(how);
    else
        endGet(how);
}

void PatchFlows::endCompare(DumpFetch::End how) {
    const QString verdict =
        session.compared(fetch_->received(), how == DumpFetch::End::LastRecord && fetch_->whole());
    showPedalStatus(how == DumpFetch::End::Overrun
                        ? QStringLiteral("The comparison stopped: %1. What the pedal holds is "
                                         "known only for the slots that came before.")
                              .arg(fetch_->overrunText())
                        : verdict);
}

void PatchFlows::endGet(DumpFetch::End how) {
    // What came, whole or broken off (the slots not received kept as placeholders).
    if (fetch_->received().received() > 0)
        keepBank(SnapshotKind::get, link_.device(), fetch_->received().records());
    if (how == DumpFetch::End::LastRecord) {
        showPedalStatus(fetch_->whole()
                            ? QStringLiteral("Received %1 patches from the pedal.").arg(patchCount)
                            : QString());
        return;
    }
    if (how == DumpFetch::End::Lost) {
        // The progress text would stay as if the dump were still coming.
        showPedalStatus(QStringLiteral("The connection to the pedal was lost after %1 of %2 "
                                       "patches.")
                            .arg(receivedSoFar())
                            .arg(patchCount));
        return;
    }
    if (how == DumpFetch::End::Overrun) {
        showPedalStatus(QString());
        prompts_.popupError(QStringLiteral("The pedal's dump did not end: %1. The patches that "
                                           "came before it are in the list.\nCheck the "
                                           "connection and try 'Get from Pedal' again.")
                                .arg(fetch_->overrunText()));
        return;
    }
    if (how != DumpFetch::End::Silence)
        return;
    showPedalStatus(QString());
    prompts_.popupError(QStringLiteral("The pedal stopped sending after %1 of %2 patches.\n"
                                       "Check the connection and try 'Get from Pedal' again.")
                            .arg(receivedSoFar())
                            .arg(patchCount));
}

void PatchFlows::dropDump() {
    transferInProgress = false;
    patches_->updateEditActions();
    if (fetch_ && fetch_->running() && fetchFor_ == FetchFor::Get)
        bank_.getEnded();
    if (fetch_) {
        const QSignalBlocker quiet(fetch_.get());
        fetch_->lost();
    }
    status_.say(QString());
}

int PatchFlows::receivedSoFar() const {
    return fetch_ ? fetch_->received().received() : 0;
}

} // namespace kv
