/*
 * Prepares patch uploads, gathers dumps coming back, and words the notices about both. For an
 * upload of chosen slots, unsendableInSend() says what stands in the way and slotsSendMessages()
 * builds the queue, with slot 127 closing it. The progress and failure texts take positions in
 * that queue, so they need the same slot list it was built from. DumpReceiver works the other way,
 * filing each arriving line under the slot named in it.
 */
#include "core/patch_transfer.h"

#include "core/patch_record.h"
#include "core/set_list.h"
#include "core/wording.h"

namespace kv {

QList<PacedMessage> patchSendMessages(const QStringList& bank, int start, int end) {
    QList<PacedMessage> messages;
    // Both ends are clipped to the bank, and a start past the end gives an empty list. No closing
    // record is added here.
    for (int slot = std::max(0, start); slot <= end && slot < bank.size(); ++slot) {
        const QString& record = bank.at(slot);
        messages.append({record.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + record}, QString(),
                         std::nullopt});
    }
    return messages;
}

QList<UnsendableSlot> unsendableSlots(const QStringList& bank, const QList<int>& slotNumbers) {
    QList<UnsendableSlot> bad;
    QList<int> seen;
    for (const int slot : slotNumbers) {
        // A slot outside the bank reads as an empty string, which recordFault() reports as having
        // no line end.
        const QString record = bank.value(slot);
        if (seen.contains(slot) || isPlaceholder(record))
            continue;
        seen << slot;
        if (const auto fault = recordFault(record))
            bad.append({slot, *fault});
    }
    return bad;
}

QList<UnsendableSlot> unsendableInSend(const QStringList& bank, const QList<int>& slotNumbers) {
    QList<UnsendableSlot> bad = unsendableSlots(bank, slotNumbers);
    // Slot 127 goes out even when it was not chosen, so a bad record there must stop the send too.
    // The mark lets unsendableText() explain why an unchosen slot is named.
    if (!slotNumbers.contains(maxPatch)) {
        for (UnsendableSlot closing : unsendableSlots(bank, {maxPatch})) {
            closing.closing = true;
            bad << closing;
        }
    }
    return bad;
}

QString unsendableText(const QList<UnsendableSlot>& unsendable) {
    if (unsendable.isEmpty())
        return QString();
    const auto why = [](const UnsendableSlot& u) {
        return u.closing ? u.fault + QStringLiteral(" (it goes out last, as the closing record)")
                         : u.fault;
    };
    if (unsendable.size() == 1)
        return QStringLiteral(
                   "Slot %1 holds a record the pedal cannot take: %2.\nNothing was sent.")
            .arg(unsendable.first().slot)
            .arg(why(unsendable.first()));
    QList<int> slotNumbers;
    QStringList reasons;
    // With six bad slots the heading names all six, four reasons follow, and the last entry reads
    // "and 2 more".
    constexpr int shown = 4; // a notice stays readable; the rows' tooltips tell the rest
    for (const UnsendableSlot& u : unsendable) {
        slotNumbers << u.slot;
        if (reasons.size() < shown)
            reasons << QStringLiteral("slot %1: %2").arg(u.slot).arg(why(u));
    }
    if (unsendable.size() > shown)
        reasons << QStringLiteral("and %1 more").arg(unsendable.size() - shown);
    return QStringLiteral("Slots %1 hold records the pedal cannot take:\n%2.\nNothing was sent.")
        .arg(slotRangesText(slotNumbers), reasons.join(QStringLiteral(";\n")));
}

// Since the list ends with slot 127, slotsSendMessages() adds no second closing record to a
// whole-bank send.
QList<int> allSlots() {
    QList<int> all;
    for (int slot = 0; slot < patchCount; ++slot)
        all << slot;
    return all;
}

QList<PacedMessage> slotsSendMessages(const QStringList& bank, const QList<int>& slotNumbers) {
    QList<PacedMessage> messages;
    for (const int slot : slotNumbers) {
        if (slot < 0 || slot >= bank.size())
            continue;
        const QString& record = bank.at(slot);
        messages.append({record.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + record}, QString(),
                         std::nullopt});
    }
    // A message in the queue proves slotNumbers is not empty, which constLast() requires. Looking
    // only at the last entry relies on ascending order. Slots 3 and 9 give three messages: slot 3
    // with a 100 ms pause, slot 9 with 200 ms, then slot 127 with 100 ms.
    if (!messages.isEmpty() && slotNumbers.constLast() != maxPatch) {
        messages.last().pauseAfterMs += patchPauseMs; // the further pause before the closing record
        const QString& closing = bank.value(maxPatch);
        messages.append({closing.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + closing}, QString(),
                         std::nullopt});
    }
    return messages;
}

// Goes by the slot written in the record, not by its place in the bank: a record stored at slot 3
// whose field 1 says 7 lands in slot 7.
QList<int> landingSlots(const QList<PacedMessage>& messages) {
    QList<int> landing;
    for (const PacedMessage& m : messages) {
        const auto slot = patchSlot(QString::fromUtf8(m.bytes));
        if (slot && *slot >= 0 && *slot <= maxPatch && !landing.contains(*slot))
            landing << *slot;
    }
    return landing;
}

DumpReceiver::Step DumpReceiver::take(const QString& line) {
    const auto slot = patchSlot(line);
    if (!slot || *slot < 0 || *slot > maxPatch)
        return Step::NoSlot;
    // An empty entry means nothing has come yet; a stored line cannot be empty, because it has a
    // slot field. Returning here leaves the count and the order flag unchanged, and a second
    // record for slot 127 gives Repeated, not Ended.
    if (!records_.at(*slot).isEmpty())
        return Step::Repeated; // a dump holds each slot once
    records_[*slot] = line;
    // Must run before the increment, while received_ still equals the slot expected next. After
    // slots 0 and 1, slot 3 meets a count of 2 and clears the flag for the rest of the dump.
    inOrder_ = inOrder_ && *slot == received_;
    ++received_;
    // Ended only says that slot 127 came; whole() tells whether the dump is complete.
    return *slot == maxPatch ? Step::Ended : Step::Stored;
}

QList<int> DumpReceiver::missingSlots() const {
    QList<int> missing;
    for (int slot = 0; slot < records_.size(); ++slot) {
        if (records_.at(slot).isEmpty())
            missing << slot;
    }
    return missing;
}

QString changesSentText(const QList<int>& slotNumbers) {
    const QString what = counted(slotNumbers.size(), QStringLiteral("changed patch"),
                                 QStringLiteral("changed patches"));
    const QString where = slotsText(slotNumbers);
    // Uses the same last-slot test as slotsSendMessages(), so the closing record is mentioned just
    // when one was added.
    return !slotNumbers.isEmpty() && slotNumbers.constLast() == maxPatch
               ? QStringLiteral("Sent %1 (%2).").arg(what, where)
               : QStringLiteral("Sent %1 (%2) and the closing record.").arg(what, where);
}

// Message i has to belong to entry i of slotNumbers. A slot that slotsSendMessages() skips as
// outside the bank would shift every later text.
QString patchProgressText(const QList<int>& slotNumbers, int index) {
    if (index >= slotNumbers.size())
        return QStringLiteral("Sending the closing record");
    return QStringLiteral("Sending patch %1 of %2 (slot %3)")
        .arg(index + 1)
        .arg(slotNumbers.size())
        .arg(slotNumbers.at(index));
}

// The number of messages sent is also the zero-based index of the one that failed. For slots 4, 17
// and 90, sent = 1 names patch 2 of 3 (slot 17), and sent = 3 means the closing record.
QString patchSendFailureText(const QList<int>& slotNumbers, int sent) {
    if (sent >= slotNumbers.size())
        return QStringLiteral("Sending failed at the closing record, after %1. The pedal's patches "
                              "may be incomplete.")
            .arg(slotNumbers.size() == 1
                     ? QStringLiteral("the only patch")
                     : QStringLiteral("all %1 patches").arg(slotNumbers.size()));
    return QStringLiteral(
               "Sending failed at patch %1 of %2 (slot %3). The pedal's patches may be incomplete.")
        .arg(sent + 1)
        .arg(slotNumbers.size())
        .arg(slotNumbers.at(sent));
}

QString differText(const QList<int>& differ) {
    if (differ.isEmpty())
        return QString();
    if (differ.size() == 1)
        return QStringLiteral("1 patch differs from the pedal: slot %1.").arg(differ.first());
    return QStringLiteral("%1 patches differ from the pedal: slots %2.")
        .arg(differ.size())
        .arg(slotRangesText(differ));
}

} // namespace kv
