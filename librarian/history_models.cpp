/*
 * Puts one snapshot's records beside the bank's, slot by slot, and gives a view the names, the
 * marks and the tooltips. data() reads the bank through a reference when the view asks, so nothing
 * of the bank is held here and bankChanged() has only to announce a redraw. show() replaces the
 * snapshot and the found slots together, then announces the same. The row count is fixed at
 * patchCount, so neither needs a model reset, and the view keeps its chosen slot.
 */
#include "librarian/history_models.h"

#include "core/bank.h"
#include "core/patch_record.h"
#include "librarian/patch_row_delegate.h"

#include <QBrush>
#include <QFont>

namespace kv {

namespace {
const QColor foundColour(0xFF, 0xF0, 0xA0); // a slot a search found

// An empty record and a placeholder read alike here, though differs() still tells them apart by
// their text.
QString nameOrNone(const QString& record) {
    return isPlaceholder(record) || record.isEmpty() ? QStringLiteral("(no patch)")
                                                     : patchName(record);
}
} // namespace

SlotComparisonModel::SlotComparisonModel(const Bank& bank, QObject* parent)
    : QAbstractTableModel(parent), bank_(bank) {}

int SlotComparisonModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : patchCount;
}

int SlotComparisonModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Columns;
}

// Compares whole records as text, so two patches of one name can differ. With no snapshot the
// answer is false for each slot, and the tooltip in data() relies on that when it reads shown_
// without a test of its own.
bool SlotComparisonModel::differs(int slot) const {
    return shown_ && shown_->records.at(slot) != bank_.records().at(slot);
}

int SlotComparisonModel::differing() const {
    int count = 0;
    for (int slot = 0; slot < patchCount; ++slot)
        count += differs(slot) ? 1 : 0;
    return count;
}

QVariant SlotComparisonModel::data(const QModelIndex& index, int role) const {
    // The row test keeps the at() calls below in range; both lists have to hold patchCount
    // records.
    if (!index.isValid() || index.row() >= patchCount)
        return {};
    const int slot = index.row();
    const QString& now = bank_.records().at(slot);
    const bool differ = differs(slot);
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == Slot ? QVariant(slot)
               : index.column() == InSnapshot
                   ? QVariant(shown_ ? nameOrNone(shown_->records.at(slot)) : QString())
                   : QVariant(nameOrNone(now));
    case Qt::TextAlignmentRole:
        return index.column() == Slot ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                                      : QVariant();
    case Qt::FontRole: {
        QFont font;
        font.setBold(differ);
        return differ ? QVariant(font) : QVariant();
    }
    case Qt::ForegroundRole:
        return differ ? QVariant(QBrush(markColour)) : QVariant();
    case Qt::BackgroundRole:
        return found_.contains(slot) ? QVariant(QBrush(foundColour)) : QVariant();
    case Qt::ToolTipRole:
        // The records themselves say how two patches of one name differ.
        return differ ? QVariant(QStringLiteral("Differs from the bank now.\nIn the snapshot: "
                                                "%1\nIn the bank now: %2")
                                     .arg(shown_->records.at(slot).trimmed(), now.trimmed()))
                      : QVariant();
    default:
        return {};
    }
}

QVariant SlotComparisonModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const QStringList titles{QStringLiteral("Slot"), QStringLiteral("In the snapshot"),
                                    QStringLiteral("In the bank now")};
    return titles.value(section);
}

void SlotComparisonModel::bankChanged() {
    emit dataChanged(index(0, 0), index(patchCount - 1, Columns - 1));
}

void SlotComparisonModel::show(std::optional<Snapshot> snapshot, const QList<int>& found) {
    shown_ = std::move(snapshot);
    found_ = found;
    emit dataChanged(index(0, 0), index(patchCount - 1, Columns - 1));
}

} // namespace kv
