#pragma once

#include "paced_sender.h"

#include <QStringList>

// The patch upload: the bank's records of slots start..end, each exactly as stored, each followed
// by its 100 ms pause and announced by its "Sending: " trace line.
QList<kv::PacedMessage> patchSendMessages(const QStringList& bank, int start, int end);

constexpr int patchPauseMs = 100;
