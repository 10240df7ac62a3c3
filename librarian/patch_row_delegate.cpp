/*
 * Paints a row in two parts: a gutter on the left with the slot number and a mark, and the
 * ordinary Qt item, shifted right, for the name. The number, the standing and the refusal text are
 * read from the index through the three roles given at construction, so the model must fill them.
 * A non-empty refusal text wins over the standing. paint and sizeHint each shrink the font to 0.75
 * and pass it to gutterWidth; change both together, or the width asked for no longer matches the
 * width drawn.
 */
#include "librarian/patch_row_delegate.h"

#include "core/bank.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace kv {

namespace {
// The slot numbers: quieter than the names, yet readable (at least 4.5:1 against the row): the
// text colour two thirds of the way from the row's background.
QColor numberColour(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    // Black text on a white base gives (2 * 0 + 255) / 3 = 85 in each channel, a dark grey.
    const auto mix = [](int t, int b) { return (2 * t + b) / 3; };
    return QColor(mix(text.red(), base.red()), mix(text.green(), base.green()),
                  mix(text.blue(), base.blue()));
}
// A record the pedal cannot take: a dark red, as readable as the text around it.
const QColor refusedColour(0xB0, 0x00, 0x00);
} // namespace

PatchRowDelegate::PatchRowDelegate(int slotRole, int standingRole, int unsendableRole,
                                   QObject* parent)
    : QStyledItemDelegate(parent), slotRole_(slotRole), standingRole_(standingRole),
      unsendableRole_(unsendableRole) {}

// Expects the font already shrunk. If "000" is 18 wide and the height is 12, the gutter is 18 + 6
// + 8 = 32.
int PatchRowDelegate::gutterWidth(const QFont& font) {
    const QFontMetrics fm(font);
    return fm.horizontalAdvance(QStringLiteral("000")) + fm.height() / 2 + 8;
}

void PatchRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.75);
    const int gutter = gutterWidth(small);

    // The row itself (highlight, name) to the right of the gutter.
    const bool refused = !index.data(unsendableRole_).toString().isEmpty();
    // Works on a copy with its left edge moved, so the base class keeps both highlight and name
    // out of the gutter.
    QStyleOptionViewItem rest = option;
    rest.rect.setLeft(option.rect.left() + gutter);
    if (refused)
        rest.palette.setColor(QPalette::Text, refusedColour);
    QStyledItemDelegate::paint(painter, rest, index);

    // The view uses the same painter for other rows, so the font, pens and antialiasing set below
    // must not leak out.
    painter->save();
    // The width comes to that of "000" plus 2: with a gutter of 32 and a height of 12 it is 32 - 6
    // - 6 = 20, leaving 12 for the mark.
    const QRect numberBox(option.rect.left(), option.rect.top(),
                          gutter - QFontMetrics(small).height() / 2 - 6, option.rect.height());
    painter->setFont(small);
    painter->setPen(numberColour(option.palette));
    painter->drawText(numberBox, Qt::AlignRight | Qt::AlignVCenter,
                      QString::number(index.data(slotRole_).toInt()));
    if (refused) {
        QFont bold = small;
        bold.setBold(true);
        painter->setFont(bold);
        painter->setPen(refusedColour);
        const QRect markBox(numberBox.right() + 1, option.rect.top(),
                            gutter - numberBox.width() - 1, option.rect.height());
        painter->drawText(markBox, Qt::AlignCenter, QStringLiteral("!"));
    } else {
        // Only the left edge of this rectangle is used; paintStanding works out the size and
        // height of the mark itself.
        paintStanding(painter, option, index, QRect(numberBox.right() + 3, 0, 0, 0), small);
    }
    painter->restore();
}

void PatchRowDelegate::paintStanding(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index, const QRect& at,
                                     const QFont& small) const {
    // How the row stands against the pedal: a dot, a ring, both, or a square for a set list copy.
    const int d = QFontMetrics(small).height() / 2;
    const QRect box(at.left(), option.rect.center().y() - d / 2, d, d);
    painter->setRenderHint(QPainter::Antialiasing);
    // The ring thickens with the mark but stays at least 1.5 wide: d = 6 would give 1.2 and gets
    // 1.5, d = 10 gets 2.
    const QPen ring(markColour, std::max(1.5, d / 5.0));
    switch (static_cast<Standing>(index.data(standingRole_).toInt())) {
    case Standing::BankChanged:
        painter->setPen(Qt::NoPen);
        painter->setBrush(markColour);
        painter->drawEllipse(box);
        break;
    case Standing::PedalChanged:
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        // A pen draws half its width outside the outline, so the ring is pulled in by 1 to stay
        // about as large as the disc.
        painter->drawEllipse(box.adjusted(1, 1, -1, -1));
        break;
    case Standing::BothChanged:
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(box.adjusted(1, 1, -1, -1));
        painter->setPen(Qt::NoPen);
        painter->setBrush(markColour);
        // QRectF gives the true middle; QRect::center() rounds to whole pixels and would set the
        // dot off centre when d is even.
        painter->drawEllipse(QRectF(box).center(), d / 5.0, d / 5.0);
        break;
    case Standing::SetListCopy:
        painter->setPen(QPen(numberColour(option.palette), 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box.adjusted(1, 1, -1, -1));
        break;
    // Other standings, Unknown among them, get no mark.
    default:
        break;
    }
}

QSize PatchRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.75);
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    // Only the width grows, as the smaller gutter text fits in the height of the name.
    return {base.width() + gutterWidth(small), base.height()};
}

} // namespace kv
