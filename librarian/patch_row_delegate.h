#pragma once

#include <QStyledItemDelegate>

// Draws a Patches row with its slot number in a narrow gutter before the name, and a mark where
// the row differs from what the pedal holds, or a red "!" and a red name where the pedal cannot
// take the row's record. The row's text stays the record's name alone.
class PatchRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    PatchRowDelegate(int slotRole, int differsRole, int unsendableRole, QObject* parent = nullptr);

    // The gutter's width for a font: three digits and the mark.
    static int gutterWidth(const QFont& font);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    int slotRole_;
    int differsRole_;
    int unsendableRole_;
};
