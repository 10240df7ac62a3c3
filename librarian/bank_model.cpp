/*
 * Turns the bank's list of shown slots into rows for a Qt view and keeps the two in step. The row
 * count is the model's own copy, moved only between Qt's begin and end calls, so the view never
 * meets a count it was not told of. A general change of the bank redraws everything at once
 * through follow(), while single arriving records are gathered by arrived() and drawn together by
 * showArrivals().
 */
#include "librarian/bank_model.h"

#include "core/patch_record.h"
#include "core/patch_transfer.h"

namespace kv {

// Holds the bank by reference, so the bank must outlive the model.
BankModel::BankModel(const Bank& bank, QObject* parent) : QAbstractListModel(parent), bank_(bank) {
    rows_ = static_cast<int>(bank_.shown().size());
    connect(&bank_, &Bank::changed, this, [this] { follow(); });
    connect(&bank_, &Bank::recordArrived, this, [this](int slot) { arrived(slot); });
}

// Answers from rows_ rather than the bank, which may already have changed while the view has yet
// to be told. A valid parent has no children, as this is a flat list.
int BankModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

// Checked against both counts, since either may be the larger until follow() or showArrivals() has
// run.
int BankModel::slotOfRow(int row) const {
    const QList<int>& shown = bank_.shown();
    return row >= 0 && row < rows_ && row < shown.size() ? shown.at(row) : -1;
}

Qt::ItemFlags BankModel::flags(const QModelIndex& index) const {
    // Dragged and dropped on, but never edited in place: a rename goes through the bank.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                                 Qt::ItemIsDropEnabled
                           : Qt::ItemIsDropEnabled;
}

QVariant BankModel::data(const QModelIndex& index, int role) const {
    const int slot = slotOfRow(index.row());
    if (slot < 0)
        return {};
    // Worked out only for the roles that ask, as data() is called for many roles of each drawn
    // row.
    const auto fault = [&] {
        const QList<UnsendableSlot> refused = unsendableSlots(bank_.records(), {slot});
        return refused.isEmpty() ? QString() : refused.first().fault;
    };
    const Standing standing = bank_.standing(slot);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return patchName(bank_.record(slot));
    case SlotRole:
        return slot;
    case StandingRole:
        return static_cast<int>(standing);
    case DiffersRole:
        return standing == Standing::BankChanged || standing == Standing::PedalChanged ||
               standing == Standing::BothChanged;
    case UnsendableRole:
        return fault();
    case Qt::ToolTipRole: {
        QStringList tip;
        if (const QString why = fault(); !why.isEmpty())
            tip << QStringLiteral("The pedal cannot take this record: %1.").arg(why);
        if (!standingText(standing).isEmpty())
            tip << standingText(standing);
        return tip.join(QLatin1Char('\n'));
    }
    default:
        return {};
    }
}

void BankModel::follow() {
    arrivals_.drop(); // what the frame would have shown is all redrawn here
    arrivedSlots_.clear();
    const int now = static_cast<int>(bank_.shown().size());
    // Rows are added or removed at the end only: going from 5 to 8 inserts rows 5 to 7, and from 5
    // to 3 removes rows 3 and 4. Which slot each remaining row shows is put right by the redraw
    // below.
    if (now > rows_) {
        beginInsertRows(QModelIndex(), rows_, now - 1);
        rows_ = now;
        endInsertRows();
    } else if (now < rows_) {
        beginRemoveRows(QModelIndex(), now, rows_ - 1);
        rows_ = now;
        endRemoveRows();
    }
    // With no rows, index(rows_ - 1) would be invalid, so nothing is emitted.
    if (rows_ > 0)
        emit dataChanged(index(0), index(rows_ - 1));
}

// Only notes the slot and asks for a frame; a slot that comes twice before it is drawn is noted
// once.
void BankModel::arrived(int slot) {
    if (!arrivedSlots_.contains(slot))
        arrivedSlots_ << slot;
    arrivals_.request();
}

void BankModel::showArrivals() {
    const QList<int>& shown = bank_.shown();
    const int now = static_cast<int>(shown.size());
    // Arrivals cannot account for fewer rows, so the full update takes over; it also clears the
    // noted slots.
    if (now < rows_) {
        follow();
        return;
    }
    const int before = rows_;
    if (now > rows_) {
        beginInsertRows(QModelIndex(), rows_, now - 1);
        rows_ = now;
        endInsertRows(); // new rows are drawn as they come
    }
    // Redraws only rows that stood before this frame. With 10 rows before and 12 now, a slot found
    // at row 4 is redrawn and one at row 11 is skipped, having just been inserted. A slot no
    // longer shown gives -1 and is skipped too.
    for (const int slot : std::as_const(arrivedSlots_)) {
        const int row = static_cast<int>(shown.lastIndexOf(slot));
        if (row >= 0 && row < before)
            emit dataChanged(index(row), index(row));
    }
    arrivedSlots_.clear();
}

QString standingText(Standing standing) {
    switch (standing) {
    case Standing::BankChanged:
        return QStringLiteral("Differs from the pedal: Send Changes sends it");
    case Standing::PedalChanged:
        return QStringLiteral("Changed on the pedal since it was last seen: Send Patch or Take "
                              "Patch from Pedal decides");
    case Standing::BothChanged:
        return QStringLiteral("Changed on both, here and on the pedal: Send Patch or Take Patch "
                              "from Pedal decides");
    case Standing::SetListCopy:
        return QStringLiteral("Set list on the pedal: Send Changes leaves it");
    default:
        return QString();
    }
}

} // namespace kv
