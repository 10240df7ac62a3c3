/*
 * Reads the pedal's patches, sends records to it and turns each exchange into an outcome with text
 * fit to show. A read publishes a DumpFetch in fetch_ while it runs, lines handed to take feed it,
 * and what it gathered goes into bank_. The single and changed-slot sends therefore read first and
 * ask bank_ afterwards, since a choice made before the read would rest on old knowledge. Sends
 * share sendPacedMessages, after which bank_ is told what went out and, if all of it did, the keep
 * callback, when set, gets a snapshot.
 */
#include "core/pedal_session.h"

#include "core/busy.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/pedal_link.h"
#include "core/set_list.h"
#include "core/snapshot_kind.h"

#include <QScopeGuard>

namespace kv {

PedalSession::PedalSession(PedalLink& link, Bank& bank) : link_(link), bank_(bank) {}

void PedalSession::take(const QString& line) {
    // Between reads fetch_ is null and the line is dropped here.
    if (fetch_)
        fetch_->take(line);
}

// Runs one whole request for a dump and returns only when it has ended. The outcome is filled on
// failure too: callers look at requested, whole and end to tell the cases apart.
ReadOutcome PedalSession::read(const QString& what) {
    DumpFetch fetch(link_, silenceMs);
    fetch_ = &fetch;
    // The fetch lives on this stack frame. The guard clears the pointer however the function is
    // left, so a later line cannot reach a destroyed object.
    const auto done = qScopeGuard([this] { fetch_ = nullptr; });
    ReadOutcome outcome;
    Busy::instance().progress(readProgressText(what, 0), 0, patchCount);
    outcome.requested = fetch.start();
    // When the request did not go out there is nothing to wait for. The outcome is still filled
    // below, and requested being false keeps the bank as it was.
    if (outcome.requested)
        fetch.runNow(
            [this, &what](int received) {
                Busy::instance().progress(readProgressText(what, received), received, patchCount);
            },
            stopRequested);
    outcome.end = fetch.end();
    outcome.whole = fetch.whole();
    outcome.overrun = fetch.overrunText();
    outcome.dump = fetch.received();
    // A pedal that went away is not known to hold anything, whatever came before.
    if (outcome.requested && outcome.end != DumpFetch::End::Lost) {
        // An incomplete dump is taken in as well, for instance after a stop: the slots that came
        // were really seen. Only a lost connection or an unsent request leaves the bank alone.
        bank_.takeRead(fetch.received());
        if (keep)
            keep(SnapshotKind::read, outcome.dump.records());
    }
    return outcome;
}

// The request is checked first, because without one the way the fetch ended says nothing. A lost
// connection has no branch of its own and gets the last text with its count. Each text ends in
// "Nothing was sent.", word for word: takePatch replaces exactly that sentence, so a change of
// wording here must be made there too.
QString PedalSession::readFailure(const ReadOutcome& read) const {
    if (!read.requested)
        return QStringLiteral("The request could not be sent to the pedal: %1\nNothing was sent.")
            .arg(link_.lastError());
    if (read.end == DumpFetch::End::Overrun)
        return QStringLiteral("The pedal's dump did not end: %1, so what it holds is not "
                              "known.\nNothing was sent.")
            .arg(read.overrun);
    if (read.end == DumpFetch::End::Stopped)
        return QStringLiteral("Stopped while reading the pedal, after %1 of %2 patches.\nNothing "
                              "was sent.")
            .arg(read.dump.received())
            .arg(patchCount);
    return QStringLiteral("The pedal sent %1 of %2 patches, so what it holds is not known.\n"
                          "Nothing was sent.")
        .arg(read.dump.received())
        .arg(patchCount);
}

QList<PacedMessage> PedalSession::sendMessages(const QList<int>& slotNumbers) const {
    // The closing record writes slot 127 too. Where that slot is not among those sent, it closes
    // with what the pedal was read to hold there: nothing is written that was not a change, and
    // the placeholder of a short file never goes out.
    QStringList outgoing = bank_.records();
    // Example: only slot 5 is sent, the list has a new patch in slot 127 and the pedal was read to
    // hold another there. The pedal's own record then goes out for 127, and the new patch stays a
    // change. With 127 among the slots sent, the list's record goes out. Without a known pedal
    // record the list's stays in place.
    if (!slotNumbers.contains(maxPatch) && bank_.slot(maxPatch).pedal)
        outgoing[maxPatch] = *bank_.slot(maxPatch).pedal;
    return slotsSendMessages(outgoing, slotNumbers);
}

// On false the outcome is complete and the caller returns it as it is; on true only its before
// part is filled.
bool PedalSession::readFirst(SendOutcome& outcome) {
    // What the pedal holds now decides, not what it held when last seen.
    outcome.before = read(QStringLiteral("Reading the pedal"));
    if (outcome.before.whole)
        return true;
    outcome.result = SendOutcome::Result::ReadFailed;
    outcome.failure = readFailure(outcome.before);
    return false;
}

SendOutcome PedalSession::sendChanges(bool readBack) {
    SendOutcome outcome;
    // The order matters: an empty bank is refused before the pedal is asked for anything.
    if (refuseEmpty(bank_, outcome) || !readFirst(outcome))
        return outcome;
    // Taken after the read, which may have both added and removed changes.
    const QList<int> changes = bank_.changes();
    // What the read made a change is checked too: a slot that stood as the same or as a set list
    // copy before the read may be a change after it.
    if (const QString refusal = unsendableText(unsendableSlots(bank_.records(), changes));
        !refusal.isEmpty()) {
        outcome.result = SendOutcome::Result::Refused;
        outcome.failure = refusal;
        return outcome;
    }
    // No changes does not mean no differences: decideText names slots that need the user's choice,
    // and these are reported instead of being sent. The result keeps its initial value here.
    if (changes.isEmpty()) {
        const QString decide = decideText(bank_);
        outcome.status =
            decide.isEmpty()
                ? QStringLiteral("Nothing to send: the pedal holds every patch of the list.")
                : QStringLiteral("Nothing sent: %1; Send Patch or Take Patch from Pedal decides.")
                      .arg(decide);
        return outcome;
    }
    return sendSlots(changes, changesSentText(changes), outcome, readBack);
}

SendOutcome PedalSession::sendPatch(int slot) {
    SendOutcome outcome;
    if (!readFirst(outcome))
        return outcome;
    // Judged by the read just made, so a patch the pedal already holds costs no write.
    if (bank_.standing(slot) == Standing::Same) {
        outcome.status =
            QStringLiteral("Nothing sent: the pedal holds patch %1 as it is here.").arg(slot);
        return outcome;
    }
    // Slot 127 is itself what the closing record writes, so for that slot the text names no
    // separate one.
    return sendSlots({slot},
                     slot == maxPatch
                         ? QStringLiteral("Sent patch %1.").arg(slot)
                         : QStringLiteral("Sent patch %1 and the closing record.").arg(slot),
                     outcome, true);
}

// Returns an empty string when the patch was taken, otherwise the reason why not. Nothing is
// written to the pedal.
QString PedalSession::takePatch(int slot) {
    const ReadOutcome before = read(QStringLiteral("Reading the pedal"));
    if (!before.whole) {
        QString why = readFailure(before);
        why.replace(QStringLiteral("Nothing was sent."), QStringLiteral("Nothing was taken."));
        return why;
    }
    if (bank_.standing(slot) == Standing::Same)
        return QStringLiteral("The pedal holds patch %1 as it is here: nothing to take.").arg(slot);
    if (!bank_.takeFromPedal(slot))
        return QStringLiteral("The pedal's record for slot %1 did not come.").arg(slot);
    return QString();
}

// The outcome comes in by value, so the read already stored in its before part travels on into the
// one returned.
SendOutcome PedalSession::sendSlots(const QList<int>& slotNumbers, const QString& doneText,
                                    SendOutcome outcome, bool readBack) {
    outcome.slotNumbers = slotNumbers;
    outcome.messages = sendMessages(slotNumbers);
    sendPacedMessages(
        outcome, [&slotNumbers](int i) { return patchProgressText(slotNumbers, i); },
        [&slotNumbers](int sent) { return patchSendFailureText(slotNumbers, sent); });
    // Only messages that went out count: with 2 of 3 sent, the slots of the first two are landed.
    // The bank must hear of them after a failure too, because the pedal was written there.
    const QList<int> landed = landingSlots(outcome.messages.mid(0, outcome.paced.sent));
    if (outcome.paced.ok) {
        bank_.kept(slotNumbers);
        if (keep)
            keep(SnapshotKind::sendChanges, bank_.records());
    }
    bank_.sent(landed);
    if (!outcome.paced.ok)
        return outcome;
    QString what = doneText;
    // The full stop goes so that a clause can follow: "Sent patch 5." becomes "Sent patch 5; not
    // verified."
    what.chop(what.endsWith(QLatin1Char('.')) ? 1 : 0);
    if (!readBack) {
        outcome.status = QStringLiteral("%1; not verified.").arg(what);
        return outcome;
    }
    // What arrived is read back: the status says what was seen, not what was meant.
    outcome.after = read(QStringLiteral("Reading the pedal back"));
    // By now every message went out, so all landing slots are checked, the closing record's
    // included. A read-back that fails changes only the status; the result stays Sent.
    outcome.status =
        outcome.after.whole ? verifiedSendText(what, bank_, landingSlots(outcome.messages))
        : outcome.after.end == DumpFetch::End::Lost
            ? QStringLiteral("%1; not verified: the connection to the pedal was lost.").arg(what)
            : unverifiedSendText(what, outcome.after.dump.received());
    return outcome;
}

// Fills paced and result, and failure when not everything went out. The failure callback is asked
// only when the send broke off by itself; a stop on request has its own text.
void PedalSession::sendPacedMessages(SendOutcome& outcome,
                                     const std::function<QString(int)>& progressText,
                                     const std::function<QString(int sent)>& failure) {
    outcome.paced = sendPaced(link_, outcome.messages, progressText, {}, stopRequested);
    if (outcome.paced.ok) {
        outcome.result = SendOutcome::Result::Sent;
        return;
    }
    outcome.result = SendOutcome::Result::SendFailed;
    outcome.failure =
        outcome.paced.stopped
            ? QStringLiteral("Stopped after %1 of %2 records; the pedal holds a part of them.")
                  .arg(outcome.paced.sent)
                  .arg(outcome.messages.size())
            : failure(outcome.paced.sent);
}

// True means refused, with the outcome ready to return.
bool PedalSession::refuseEmpty(const Bank& bank, SendOutcome& outcome) {
    if (!bank.holdsNoPatch())
        return false;
    outcome.result = SendOutcome::Result::Refused;
    outcome.failure = Bank::emptyBankText(QStringLiteral("send"));
    return true;
}

SendOutcome PedalSession::sendAll(int start, int end, bool keepFirst) {
    SendOutcome outcome;
    if (refuseEmpty(bank_, outcome))
        return outcome;
    if (keepFirst) {
        outcome.before = read(QStringLiteral("Keeping the pedal's patches"));
        if (!outcome.before.whole) {
            outcome.result = SendOutcome::Result::ReadFailed;
            const int came = outcome.before.dump.received();
            // A stop or an unsent request is explained by readFailure. The other cases say that
            // the history copy is what failed, with a separate text when no patch came at all.
            outcome.failure =
                outcome.before.end == DumpFetch::End::Stopped || !outcome.before.requested
                    ? readFailure(outcome.before)
                : came == 0 ? QStringLiteral("The pedal did not answer the request for its "
                                             "patches, so they could not be kept in the history "
                                             "before the send.\nNothing was sent.")
                            : QStringLiteral("The pedal sent %1 of %2 patches, so they could not "
                                             "be kept in the history before the send.\nNothing "
                                             "was sent.")
                                  .arg(came)
                                  .arg(patchCount);
            return outcome;
        }
    }
    outcome.messages = patchSendMessages(bank_.records(), start, end);
    // The slots are counted from the messages really built, starting at the clamped start: a start
    // of -3 with 4 messages gives slots 0 to 3.
    for (int slot = std::max(0, start); slot < std::max(0, start) + outcome.messages.size(); ++slot)
        outcome.slotNumbers << slot;
    const QList<int>& all = outcome.slotNumbers;
    sendPacedMessages(
        outcome, [&all](int i) { return patchProgressText(all, i); },
        [&all](int sent) { return patchSendFailureText(all, sent); });
    // What the pedal holds where records went out is not known until it is read back.
    bank_.sent(landingSlots(outcome.messages));
    if (outcome.paced.ok) {
        // A send of the full list marks the whole bank as kept; a partial one marks just its
        // slots.
        if (outcome.slotNumbers.size() == patchCount)
            bank_.kept();
        else
            bank_.kept(outcome.slotNumbers);
        if (keep)
            keep(SnapshotKind::send, bank_.records());
    }
    return outcome;
}

SendOutcome PedalSession::sendSetList(const QList<SetListEntry>& entries) {
    SendOutcome outcome;
    const int n = static_cast<int>(entries.size());
    const SetListSend send = setListSendMessages(bank_.records(), entries);
    // Refused before anything is written, so bank and pedal are unchanged.
    if (send.refusal != SetListSend::Refusal::None) {
        outcome.result = SendOutcome::Result::Refused;
        outcome.failure = setListRefusalText(send, entries);
        return outcome;
    }
    outcome.messages = send.messages;
    sendPacedMessages(
        outcome,
        [n](int i) {
            // The messages are the n entries followed by the closing record, so index n and beyond
            // is the closing one.
            return i < n ? QStringLiteral("Sending Set List entry %1 of %2").arg(i + 1).arg(n)
                         : QStringLiteral("Sending the closing record");
        },
        [&entries](int sent) { return setListFailureText(sent, entries); });
    // The slots from 65 now hold the set list's copies (not changes to send); what the closing
    // record wrote is not known until read.
    bank_.setListSent(outcome.messages.mid(0, std::min(n, outcome.paced.sent)));
    if (outcome.paced.ok && keep) {
        // What went out: the copies, each in the slot it names; nothing else of the bank.
        QStringList copies(patchCount, placeholderRecord);
        // A record whose slot cannot be read or lies outside the list is skipped, as it would
        // index past the copies.
        for (const PacedMessage& m : outcome.messages.mid(0, n))
            if (const auto slot = patchSlot(QString::fromUtf8(m.bytes));
                slot && *slot >= 0 && *slot <= maxPatch)
                copies[*slot] = QString::fromUtf8(m.bytes);
        keep(SnapshotKind::sendSetList, copies);
    }
    // With 3 entries and 4 messages sent, the first three were reported as copies above and only
    // the fourth is reported here.
    if (outcome.paced.sent > n)
        bank_.sent(landingSlots(outcome.messages.mid(n, outcome.paced.sent - n)));
    return outcome;
}

QString PedalSession::compared(const DumpReceiver& dump, bool whole) {
    bank_.takeRead(dump); // what came was seen, whole or not
    if (keep)
        keep(SnapshotKind::compare, dump.records());
    if (!whole)
        return QStringLiteral("The comparison stopped after %1 of %2 patches; what the pedal "
                              "holds is known only for those.")
            .arg(dump.received())
            .arg(patchCount);
    // The bank already holds the dump, so these three questions reflect it. Real differences are
    // told first, then set list copies, then empty slots; only one text is returned.
    const QList<int> differ = bank_.differing();
    const QList<int> empty = bank_.slotsStanding({Standing::NoPatch});
    const QList<int> setList = bank_.slotsStanding({Standing::SetListCopy});
    if (!differ.isEmpty())
        return differText(differ);
    if (!setList.isEmpty())
        return QStringLiteral("The pedal holds the same patches, and the set list in %1.")
            .arg(slotsText(setList));
    if (!empty.isEmpty())
        return QStringLiteral("The pedal holds the same patches; %1 no patch here.")
            .arg((empty.size() == 1 ? QStringLiteral("slot %1 holds")
                                    : QStringLiteral("slots %1 hold"))
                     .arg(slotRangesText(empty)));
    return QStringLiteral("The pedal holds the same %1 patches.").arg(patchCount);
}

// Reads and compares without sending. Here the result Sent means that the whole dump came, and
// slotNumbers holds the slots that differ, not slots written. After an incomplete read the details
// are in the after part.
SendOutcome PedalSession::verify(const QString& what) {
    SendOutcome outcome;
    outcome.after = read(what);
    if (!outcome.after.whole) {
        outcome.result = SendOutcome::Result::ReadFailed;
        return outcome;
    }
    outcome.result = SendOutcome::Result::Sent;
    outcome.slotNumbers = bank_.differing();
    outcome.status = differText(outcome.slotNumbers);
    return outcome;
}

} // namespace kv
