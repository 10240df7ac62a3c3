#pragma once

#include "common/frame_pacer.h"
#include "core/bank.h"

#include <QAbstractListModel>

namespace kv {

// The Patches list's rows, read from the bank: one row for each slot the bank shows, in the order
// it shows them, with the record's name, its slot, how it stands against the pedal and whether the
// pedal can take it. Follows every change of the bank.
class BankModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role {
        SlotRole = Qt::UserRole, // the slot whose record the row shows
        DiffersRole,             // it differs from what the pedal holds in that slot
        UnsendableRole,          // why the pedal cannot take its record ("" where it can)
        StandingRole,            // how it stands against the pedal (a Standing)
    };

    explicit BankModel(const Bank& bank, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The slot a row shows; -1 for a row that is not there.
    int slotOfRow(int row) const;

  private:
    void follow();
    // A record of a Get: its row added (or redrawn) with the frame's other arrivals, the other
    // rows left alone.
    void arrived(int slot);
    void showArrivals();
    const Bank& bank_;
    int rows_ = 0;
    QList<int> arrivedSlots_; // that were shown already and came again, since the last frame
    FramePacer arrivals_{[this] { showArrivals(); }, this};
};

// What a row's tooltip says of how it stands against the pedal; "" where it says nothing.
QString standingText(Standing standing);

} // namespace kv
