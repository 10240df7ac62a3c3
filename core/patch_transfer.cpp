#include "patch_transfer.h"

#include "patch_record.h"

QList<kv::PacedMessage> patchSendMessages(const QStringList& bank, int start, int end) {
    QList<kv::PacedMessage> messages;
    for (int slot = std::max(0, start); slot <= end && slot < bank.size(); ++slot) {
        const QString& record = bank.at(slot);
        messages.append({record.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + record}, QString(),
                         std::nullopt});
    }
    return messages;
}

QList<int> differingSlots(const QStringList& bank, const PedalBank& pedal) {
    QList<int> slots_;
    for (int slot = 0; slot < pedal.size() && slot < bank.size(); ++slot) {
        if (pedal.at(slot) && *pedal.at(slot) != bank.at(slot))
            slots_ << slot;
    }
    return slots_;
}

QList<kv::PacedMessage> slotsSendMessages(const QStringList& bank, const QList<int>& slotNumbers) {
    QList<kv::PacedMessage> messages;
    for (const int slot : slotNumbers) {
        if (slot < 0 || slot >= bank.size())
            continue;
        const QString& record = bank.at(slot);
        messages.append({record.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + record}, QString(),
                         std::nullopt});
    }
    if (!messages.isEmpty() && slotNumbers.constLast() != kv::maxPatch) {
        messages.last().pauseAfterMs += patchPauseMs; // the further pause before the closing record
        const QString& closing = bank.value(kv::maxPatch);
        messages.append({closing.toUtf8(), patchPauseMs,
                         QStringList{QStringLiteral("Sending: ") + closing}, QString(),
                         std::nullopt});
    }
    return messages;
}

PedalBank afterSending(PedalBank pedal, const QList<kv::PacedMessage>& messages) {
    if (pedal.isEmpty())
        pedal = PedalBank(kv::patchCount);
    for (const kv::PacedMessage& m : messages) {
        const QString record = QString::fromUtf8(m.bytes);
        const auto slot = kv::patchSlot(record);
        if (slot && *slot >= 0 && *slot <= kv::maxPatch)
            pedal[*slot] = record;
    }
    return pedal;
}

DumpReceiver::Step DumpReceiver::take(const QString& line) {
    const auto slot = kv::patchSlot(line);
    if (!slot || *slot < 0 || *slot > kv::maxPatch)
        return Step::NoSlot;
    records_[*slot] = line;
    inOrder_ = inOrder_ && *slot == received_;
    ++received_;
    return *slot == kv::maxPatch ? Step::Ended : Step::Stored;
}

QList<int> DumpReceiver::missingSlots() const {
    QList<int> missing;
    for (int slot = 0; slot < records_.size(); ++slot) {
        if (records_.at(slot).isEmpty())
            missing << slot;
    }
    return missing;
}

QString patchSendFailureText(int sent, int total) {
    return QStringLiteral(
               "Sending failed at patch %1 of %2. The pedal's patches may be incomplete.")
        .arg(sent + 1)
        .arg(total);
}
