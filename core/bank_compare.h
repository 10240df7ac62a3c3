#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// The seven fields of a patch record, in the order the record holds them.
inline const QStringList patchFieldNames{QStringLiteral("name"),    QStringLiteral("slot"),
                                         QStringLiteral("flag"),    QStringLiteral("field 3"),
                                         QStringLiteral("value 4"), QStringLiteral("value 5"),
                                         QStringLiteral("value 6")};

// A record's fields, its line end left off: seven for a well-formed record; one (the whole line)
// for the placeholder or a line with no comma.
QStringList patchFields(const QString& record);

// How one slot differs between two banks.
struct SlotDifference {
    int slot = 0;
    QString a, b;      // the two records
    QList<int> fields; // the indexes into patchFieldNames that differ; all of them where one
                       // side holds no patch
    bool noPatchA = false, noPatchB = false; // that side holds the placeholder
    bool extraFields = false; // they differ past the seventh field (a malformed record) alone
    friend bool operator==(const SlotDifference& x, const SlotDifference& y) {
        return x.slot == y.slot && x.a == y.a && x.b == y.b && x.fields == y.fields &&
               x.noPatchA == y.noPatchA && x.noPatchB == y.noPatchB &&
               x.extraFields == y.extraFields;
    }
};

// The slots whose records differ, in slot order. Both banks have 128 slots; a slot a bank does
// not have counts as holding the placeholder. Line ends are not part of a record's content.
QList<SlotDifference> compareBanks(const QStringList& a, const QStringList& b);

// What differs in a slot, said in a few words: "name, value 4"; "no patch in A".
QString differenceText(const SlotDifference& d);

// The patches that sound the same: fields 2 to 6 (flag to value 6) equal, whatever their names
// and slots. Each group is its slots in order, the groups in the order of their first slot;
// placeholders and records without all seven fields take no part.
QList<QList<int>> duplicateSounds(const QStringList& bank);

// A patch file of either format as a bank of 128 slots: one of this format read as Load from
// Disk reads it, an old-format one converted as the converter converts it (`converted` then
// set). Nothing, and why (naming the file), when it is neither.
std::optional<QStringList> readAnyPatchFile(const QString& path, QString* reason,
                                            bool* converted = nullptr);

} // namespace kv
