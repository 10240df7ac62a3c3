#pragma once

#include "paced_sender.h"

#include <QStringList>

#include <optional>

// The patch upload: the bank's records of slots start..end, each exactly as stored, each followed
// by its 100 ms pause and announced by its "Sending: " trace line.
QList<kv::PacedMessage> patchSendMessages(const QStringList& bank, int start, int end);

constexpr int patchPauseMs = 100;

// What the pedal holds, as last seen in this run: per slot its record, or nothing where it is not
// known. An empty list: nothing is known.
using PedalBank = QList<std::optional<QString>>;

// The slots, ascending, whose known pedal record differs from the bank's.
QList<int> differingSlots(const QStringList& bank, const PedalBank& pedal);

// The records of the given slots (ascending), each followed by its 100 ms pause, then after a
// further 100 ms the record of slot 127 as the closing record, unless it was the last one sent.
QList<kv::PacedMessage> slotsSendMessages(const QStringList& bank, const QList<int>& slots);

// The pedal after a completed send of these messages: every record that names a slot is stored
// there; a record that names none (the placeholder) leaves that slot unknown.
PedalBank afterSending(PedalBank pedal, const QList<kv::PacedMessage>& messages);
