/*
 * Holds the edits of a set list, its file format and the messages that send it to the pedal, with
 * the notices for what goes wrong. Entries name a slot of the patch bank; the record to send is
 * looked up there only when setListSendMessages() builds the transfer. Parsing and building both
 * stop at the first fault and return a status, with the entry's index where one is at fault, which
 * setListFileRefusalText() and setListRefusalText() turn into text. A refused result carries no
 * entries or messages.
 */
#include "core/set_list.h"

#include "core/bank_edit.h"
#include "core/patch_record.h"

namespace kv {

std::optional<int> SetList::add(int slot, const QString& name, const QString& record) {
    if (isFull())
        return std::nullopt;
    int at = insertIndex();
    // remember() takes any position, so it is checked here; one out of range means appending. With
    // three entries and position 1 remembered, the new one goes to 1 and the old 1 moves to 2.
    if (selection_ && *selection_ >= 0 && *selection_ < insertIndex())
        at = *selection_;
    entries_.insert(at, SetListEntry{slot, name, false, record});
    selection_.reset();
    return at;
}

bool SetList::removeAt(int position) {
    if (position < 0 || position >= insertIndex())
        return false;
    entries_.removeAt(position);
    selection_.reset();
    return true;
}

void SetList::rename(int position, const QString& name) {
    if (position >= 0 && position < insertIndex())
        entries_[position].name = name;
}

void SetList::replace(const QList<SetListEntry>& entries) {
    // Entries beyond the capacity are dropped.
    entries_ = entries.mid(0, capacity);
    if (selection_ && *selection_ >= insertIndex())
        selection_.reset();
}

void SetList::followPatches(const QList<int>& slotAfter) {
    // Each entry is looked up once by its old slot, so a swap works: with slotAfter {1, 0}, slot 0
    // becomes 1 and slot 1 becomes 0. Slots outside the list stay.
    for (SetListEntry& e : entries_)
        if (e.slot >= 0 && e.slot < slotAfter.size())
            e.slot = slotAfter.at(e.slot);
}

void SetList::markReplaced(const QList<int>& which, bool replaced) {
    for (SetListEntry& e : entries_)
        if (which.contains(e.slot))
            e.patchReplaced = replaced;
}

bool SetList::unmarkWhereBack(const QStringList& records) {
    bool any = false;
    for (SetListEntry& e : entries_) {
        // An entry without a record has nothing to compare, so it keeps its mark.
        if (!e.patchReplaced || e.record.isEmpty() || e.slot < 0 || e.slot >= records.size())
            continue;
        // The same patch, whatever slot its record names.
        if (withSlot(e.record, e.slot) == records.at(e.slot)) {
            e.patchReplaced = false;
            any = true;
        }
    }
    return any;
}

void SetList::renameToPatch(int position, const QString& name) {
    if (position < 0 || position >= insertIndex())
        return;
    entries_[position].name = name;
    entries_[position].patchReplaced = false;
}

SendableName sendableName(const QString& patchName) {
    SendableName out;
    out.name.reserve(patchName.size());
    for (const QChar c : patchName) {
        if (isNameCharacter(c)) {
            out.name += c;
            continue;
        }
        // One character for one, so the name keeps its length.
        out.name += c.isSpace() ? QLatin1Char(' ') : QLatin1Char('_');
        if (!out.replaced.contains(c))
            out.replaced += c;
    }
    // Looked for in the cleaned name, since that is the text to be sent.
    if (const auto word = lineStartWordOf(out.name)) {
        out.word = word->word;
        out.name[0] = QLatin1Char('_');
    }
    return out;
}

QString describeCharacters(const QString& characters) {
    QStringList parts;
    for (const QChar c : characters)
        parts << characterText(c);
    return parts.join(QStringLiteral(", "));
}

// Expects ascending numbers without repeats: only a step of exactly 1 extends a range. For 10, 11,
// 12, j runs on to the 12 and gives "10 to 12"; 3, 3 would give "3 and 3". An empty list gives "".
QString slotRangesText(const QList<int>& slotNumbers) {
    QStringList ranges;
    for (qsizetype i = 0; i < slotNumbers.size();) {
        qsizetype j = i;
        while (j + 1 < slotNumbers.size() && slotNumbers.at(j + 1) == slotNumbers.at(j) + 1)
            ++j;
        ranges << (i == j
                       ? QString::number(slotNumbers.at(i))
                       : QStringLiteral("%1 to %2").arg(slotNumbers.at(i)).arg(slotNumbers.at(j)));
        i = j + 1;
    }
    if (ranges.size() <= 1)
        return ranges.value(0);
    const QString last = ranges.takeLast();
    return ranges.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString slotsText(const QList<int>& slotNumbers) {
    // The noun follows the number of slots, not of ranges: 3 and 4 give "slots 3 to 4".
    return (slotNumbers.size() == 1 ? QStringLiteral("slot ") : QStringLiteral("slots ")) +
           slotRangesText(slotNumbers);
}

// The mark and the record are not written, so entries read back have neither.
QString formatSetListFile(const QList<SetListEntry>& entries) {
    QString text =
        SetListFileID + QLatin1Char('\n') + QString::number(entries.size()) + QLatin1Char('\n');
    for (const SetListEntry& e : entries)
        text += QString::number(e.slot) + QLatin1Char('\n') + e.name + QLatin1Char('\n');
    return text;
}

SetListFileContent parseSetListFile(const QStringList& lines) {
    SetListFileContent file;
    file.firstLine = lines.value(0);
    // The line end is part of the comparison, as splitTextLines() leaves it on.
    if (file.firstLine != SetListFileID + QLatin1Char('\n')) {
        file.status = SetListFileContent::Status::WrongId;
        return file;
    }
    file.count = lines.size() > 1 ? parseWholeNumber(lines.at(1)) : std::nullopt;
    // -1 stands for an unreadable count; a negative value becomes 0, an empty set list.
    const int count = file.count ? std::max(0, *file.count) : -1;
    // The capacity is tested before 2 + 2 * count, which thus cannot overflow. Two entries need 6
    // lines, the second at indexes 4 and 5; lines beyond are ignored.
    if (count < 0 || count > SetList::capacity || lines.size() < 2 + 2 * count) {
        file.status = SetListFileContent::Status::Malformed;
        return file;
    }
    for (int i = 0; i < count; ++i) {
        const auto slot = parseWholeNumber(lines.at(2 + 2 * i));
        QString name = lines.at(3 + 2 * i);
        // The last line of a file may have no line end.
        if (name.endsWith(QLatin1Char('\n')))
            name.chop(1);
        if (!slot || *slot < 0 || *slot > maxPatch) {
            file.status = SetListFileContent::Status::Malformed;
            file.entries.clear();
            return file;
        }
        if (const auto fault = nameFault(name)) {
            file.status = SetListFileContent::Status::UnsendableName;
            file.entries.clear();
            file.badEntry = i;
            file.badName = name;
            file.fault = *fault;
            return file;
        }
        file.entries.append({*slot, name});
    }
    return file;
}

QString setListFileRefusalText(const SetListFileContent& file) {
    if (file.status != SetListFileContent::Status::UnsendableName)
        return badSetListFileText;
    return badSetListFileText +
           QStringLiteral(":\nentry %1, \"%2\", cannot be sent to the pedal: %3.")
               .arg(file.badEntry + 1)
               .arg(file.badName, file.fault);
}

// Records are taken from the bank, not from the pedal, so an entry made from slot 66 still sends
// its own patch after the transfer has overwritten slot 66. An empty set list gives no messages
// and no refusal.
SetListSend setListSendMessages(const QStringList& bank, const QList<SetListEntry>& entries) {
    SetListSend send;
    if (firstPatch + entries.size() - 1 > maxPatch) {
        send.refusal = SetListSend::Refusal::TooManyEntries;
        return send;
    }
    for (int i = 0; i < entries.size(); ++i) {
        const QString original = bank.value(entries.at(i).slot);
        const auto renamed = withNameAndSlot(original, entries.at(i).name, firstPatch + i);
        if (!renamed) {
            send.refusal = SetListSend::Refusal::NoSlotField;
            send.entry = i;
            // Messages for earlier entries are dropped, so a refused send cannot go out in part.
            send.messages.clear();
            return send;
        }
        if (const auto fault = recordFault(*renamed)) {
            send.refusal = SetListSend::Refusal::Unsendable;
            send.entry = i;
            send.fault = *fault;
            send.messages.clear();
            return send;
        }
        send.messages.append({renamed->toUtf8(), setListPauseMs,
                              QStringList{QStringLiteral("Original:\t ") + original},
                              QStringLiteral("Sending as:\t ") + *renamed, std::nullopt});
    }
    const QString closing = bank.value(maxPatch);
    if (!send.messages.isEmpty() && !isPlaceholder(closing)) {
        if (const auto fault = recordFault(closing)) {
            send.refusal = SetListSend::Refusal::Unsendable;
            send.entry = -1;
            send.fault = *fault;
            send.messages.clear();
            return send;
        }
    }
    if (!send.messages.isEmpty()) {
        // Two entries thus have pauses of 100 and 200 ms, and the closing record 0.
        send.messages.last().pauseAfterMs +=
            setListPauseMs; // the further pause before the closing record
        send.messages.append({closing.toUtf8(), 0, {}, QString(), std::nullopt});
    }
    return send;
}

// Takes the list given to setListSendMessages(), as send.entry is an index into it.
QString setListRefusalText(const SetListSend& send, const QList<SetListEntry>& entries) {
    switch (send.refusal) {
    case SetListSend::Refusal::None:
        break;
    case SetListSend::Refusal::TooManyEntries:
        return QStringLiteral(
                   "The Set List has %1 entries, but the pedal's slots %2 to %3 hold at most %4.\n"
                   "Remove some entries, then send again.")
            .arg(entries.size())
            .arg(firstPatch)
            .arg(maxPatch)
            .arg(maxPatch - firstPatch + 1);
    case SetListSend::Refusal::NoSlotField: {
        const SetListEntry& e = entries.at(send.entry);
        return QStringLiteral(
                   "Entry %1 of the Set List, \"%2\", uses patch %3, which holds no patch data.\n"
                   "Load or get the patches first, or remove that entry. Nothing was sent.")
            .arg(send.entry + 1)
            .arg(e.name.trimmed())
            .arg(e.slot);
    }
    case SetListSend::Refusal::Unsendable: {
        // Tested before entries.at(), which must not get -1.
        if (send.entry < 0)
            return QStringLiteral("Slot %1 holds a record the pedal cannot take: %2.\n"
                                  "The Set List ends with that record, so nothing was sent.")
                .arg(maxPatch)
                .arg(send.fault);
        const SetListEntry& e = entries.at(send.entry);
        return QStringLiteral("Entry %1 of the Set List, \"%2\", cannot be sent from patch %3: "
                              "%4.\nNothing was sent.")
            .arg(send.entry + 1)
            .arg(e.name.trimmed())
            .arg(e.slot)
            .arg(send.fault);
    }
    }
    return QString();
}

// `sent` counts the messages already out, so it is also the index of the failed one; equal to the
// entry count, it means the closing record. With three entries and sent = 1, entry 2 failed and
// the slots from 66 on are in doubt.
QString setListFailureText(int sent, const QList<SetListEntry>& entries) {
    const auto n = entries.size();
    if (sent < n)
        return QStringLiteral("Sending failed at Set List entry %1 of %2, \"%3\".\n"
                              "The pedal's patches from %4 on may be incomplete.")
            .arg(sent + 1)
            .arg(n)
            .arg(entries.at(sent).name.trimmed())
            .arg(firstPatch + sent);
    return n == 1 ? QStringLiteral("Sending failed at the closing record, after the only entry.")
                  : QStringLiteral("Sending failed at the closing record, after all %1 entries.")
                        .arg(n);
}

} // namespace kv
