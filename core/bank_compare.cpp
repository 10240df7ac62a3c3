/*
 * Compares two banks of patch records slot by slot, groups the patches of one bank that sound
 * alike, and loads a patch file of either format as a bank. Records are split into fields before
 * they are compared, so a different line end alone makes no difference. compareBanks describes a
 * differing slot as a SlotDifference, which differenceText then puts into words. A slot without a
 * record gets placeholderRecord, both in comparing and in loading.
 */
#include "core/bank_compare.h"

#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"

#include <QHash>

#include <algorithm>

namespace kv {

namespace {
QString withoutLineEnd(QString record) {
    while (record.endsWith(QLatin1Char('\n')) || record.endsWith(QLatin1Char('\r')))
        record.chop(1);
    return record;
}
} // namespace

QStringList patchFields(const QString& record) {
    return withoutLineEnd(record).split(QLatin1Char(','));
}

QList<SlotDifference> compareBanks(const QStringList& a, const QStringList& b) {
    QList<SlotDifference> differing;
    for (int slot = 0; slot < patchCount; ++slot) {
        const QString ra = a.value(slot, placeholderRecord);
        const QString rb = b.value(slot, placeholderRecord);
        const QStringList fa = patchFields(ra);
        const QStringList fb = patchFields(rb);
        // The whole lists are compared, so a different number of fields counts too, while d.fields
        // below covers just the seven named ones.
        if (fa == fb)
            continue;
        SlotDifference d;
        d.slot = slot;
        d.a = ra;
        d.b = rb;
        d.noPatchA = isPlaceholder(ra);
        d.noPatchB = isPlaceholder(rb);
        const auto fields = static_cast<int>(patchFieldNames.size());
        for (int f = 0; f < fields; ++f)
            if (d.noPatchA || d.noPatchB || fa.value(f) != fb.value(f))
                d.fields << f;
        // Fields past the seventh (a malformed record) are no field of ours, but differ still.
        d.extraFields = d.fields.isEmpty();
        differing << d;
    }
    return differing;
}

QString differenceText(const SlotDifference& d) {
    // The placeholder cases come first because d.fields then lists all seven indexes and would
    // read as seven changed fields. Otherwise fields {2, 6} give "flag, value 6".
    if (d.noPatchA)
        return QStringLiteral("no patch in A");
    if (d.noPatchB)
        return QStringLiteral("no patch in B");
    if (d.extraFields)
        return QStringLiteral("fields after value 6");
    QStringList names;
    for (const int f : d.fields)
        names << patchFieldNames.at(f);
    return names.join(QStringLiteral(", "));
}

QList<QList<int>> duplicateSounds(const QStringList& bank) {
    QHash<QStringList, QList<int>> bySound;
    QList<QStringList> order; // the sounds in the order of their first slot
    for (int slot = 0; slot < std::min<int>(patchCount, static_cast<int>(bank.size())); ++slot) {
        if (isPlaceholder(bank.at(slot)))
            continue;
        const QStringList fields = patchFields(bank.at(slot));
        if (fields.size() != patchFieldNames.size())
            continue;
        // Without name and slot, five fields remain as the key. With sound X in slots 3 and 9 and
        // Y in 7 and 12, the groups are {3, 9} and {7, 12}; `order` keeps them so, since QHash
        // iterates in no dependable order.
        const QStringList sound = fields.mid(2);
        auto& members = bySound[sound];
        if (members.isEmpty())
            order << sound;
        members << slot;
    }
    QList<QList<int>> groups;
    for (const QStringList& sound : std::as_const(order))
        if (const QList<int>& members = bySound.value(sound); members.size() > 1)
            groups << members;
    return groups;
}

std::optional<QStringList> readAnyPatchFile(const QString& path, QString* reason, bool* converted) {
    QString error;
    // The format is not known before the lines are read, so the limit is the larger of the two.
    const auto lines = readTextLines(path, &error, std::max(patchFileLines, oldFormatFileLines));
    if (!lines) {
        *reason = QStringLiteral("%1 could not be read: %2").arg(path, error);
        return std::nullopt;
    }
    QStringList bank(patchCount, placeholderRecord);
    const PatchFileContent file = parsePatchFile(*lines);
    if (file.status == PatchFileContent::Status::Ok) {
        for (int i = 0; i < file.records.size(); ++i)
            bank[i] = file.records.at(i);
        return bank;
    }
    // An old-format file opens with its count where a new one has its identifier.
    if (file.status == PatchFileContent::Status::WrongId && parseWholeNumber(file.firstLine)) {
        const Conversion old = convertOldToNew(*lines);
        if (old.status != Conversion::Status::Ok) {
            *reason = QStringLiteral("%1: an old-format patch file that could not be converted: %2")
                          .arg(path, refusalText(old));
            return std::nullopt;
        }
        for (int i = 0; i < old.outputs.size(); ++i)
            bank[i] = old.outputs.at(i);
        // The flag is never cleared here, so the caller sets it to false beforehand. `converted`
        // may be null; `reason` must point to a string.
        if (converted)
            *converted = true;
        return bank;
    }
    *reason = QStringLiteral("%1: %2").arg(path, badPatchFileText);
    return std::nullopt;
}

} // namespace kv
