#include "patch_row_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {
// The mark: an orange disc, with the tooltip saying what it is; dark enough to stand out 5:1 from
// a white row.
const QColor markColour(0xB3, 0x47, 0x00);

// The slot numbers: quieter than the names, yet readable (at least 4.5:1 against the row): the
// text colour two thirds of the way from the row's background.
QColor numberColour(const QPalette& palette) {
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    const auto mix = [](int t, int b) { return (2 * t + b) / 3; };
    return QColor(mix(text.red(), base.red()), mix(text.green(), base.green()),
                  mix(text.blue(), base.blue()));
}
// A record the pedal cannot take: a dark red, as readable as the text around it.
const QColor refusedColour(0xB0, 0x00, 0x00);
} // namespace

PatchRowDelegate::PatchRowDelegate(int slotRole, int differsRole, int unsendableRole,
                                   QObject* parent)
    : QStyledItemDelegate(parent), slotRole_(slotRole), differsRole_(differsRole),
      unsendableRole_(unsendableRole) {}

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
    QStyleOptionViewItem rest = option;
    rest.rect.setLeft(option.rect.left() + gutter);
    if (refused)
        rest.palette.setColor(QPalette::Text, refusedColour);
    QStyledItemDelegate::paint(painter, rest, index);

    painter->save();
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
    } else if (index.data(differsRole_).toBool()) {
        const int d = QFontMetrics(small).height() / 2;
        const QRect disc(numberBox.right() + 3, option.rect.center().y() - d / 2, d, d);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(markColour);
        painter->drawEllipse(disc);
    }
    painter->restore();
}

QSize PatchRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.75);
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width() + gutterWidth(small), base.height()};
}
