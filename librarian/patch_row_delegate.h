#pragma once

#include <QColor>
#include <QStyledItemDelegate>

namespace kv {

// The mark of a row that differs: an orange dark enough to stand out 5:1 from a white row.
inline const QColor markColour(0xB3, 0x47, 0x00);

// Draws a Patches row with its slot number in a narrow gutter before the name, and a mark of how
// the row stands against the pedal (a disc: a change to send; a ring: changed on the pedal; a ring
// with a dot: changed on both; a small square: the set list's copy on the pedal), or a red "!" and
// a red name where the pedal cannot take the row's record. The row's text stays the record's name
// alone.
class PatchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    PatchRowDelegate(int slotRole, int standingRole, int unsendableRole, QObject* parent = nullptr);

    // The gutter's width for a font: three digits and the mark.
    static int gutterWidth(const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    void paintStanding(QPainter* painter, const QStyleOptionViewItem& option,
                       const QModelIndex& index, const QRect& at, const QFont& small) const;
    int slotRole_;
    int standingRole_;
    int unsendableRole_;
};

} // namespace kv
