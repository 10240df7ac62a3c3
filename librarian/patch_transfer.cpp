/*
 * Turns a slot range of the bank into paced messages; start is raised to 0, and an inverted range
 * yields none.
 */
#include "patch_transfer.h"

QList<kv::PacedMessage> patchSendMessages(const QStringList& bank, int start, int end)
{
    QList<kv::PacedMessage> messages;
    for (int slot = std::max(0, start); slot <= end && slot < bank.size(); ++slot) {
        const QString& record = bank.at(slot);
        messages.append({record.toUtf8(), patchPauseMs, QStringList{QStringLiteral("Sending: ") + record}, QString(), std::nullopt});
    }
    return messages;
}
