/*
 * The label keeps the three parts whole and derives its shown text from them again on every change
 * of parts or size, so a name cut in a narrow window comes back when it widens.
 */
#include "firmware_updater/image_line.h"

#include <QFontMetrics>

namespace kv {

ImageLine::ImageLine(QWidget* parent) : QLabel(parent) {
    // Keeps a file name containing something like "<b>" from being rendered as markup.
    setTextFormat(Qt::PlainText);
}

void ImageLine::setParts(const QString& before, const QString& name, const QString& after) {
    before_ = before;
    name_ = name;
    after_ = after;
    fit();
    // Both size hints are measured from the parts, so the layout must ask again even if the shown
    // text stayed the same.
    updateGeometry();
}

bool ImageLine::isElided() const {
    return text() != before_ + name_ + after_;
}

QSize ImageLine::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(before_ + name_ + after_);
    return {width + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize ImageLine::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    const int width = fontMetrics().horizontalAdvance(before_ + QStringLiteral("…") + after_);
    return {width + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void ImageLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ImageLine::fit() {
    const QFontMetrics metrics = fontMetrics();
    // With 300 pixels inside and 180 taken by the surroundings, the name gets 120; a negative
    // result is raised to 0 below.
    const int room = contentsRect().width() - metrics.horizontalAdvance(before_ + after_);
    const QString whole = before_ + name_ + after_;
    // Before its layout has placed it there is no room to judge by: the whole line, until then.
    if (!testAttribute(Qt::WA_Resized) ||
        metrics.horizontalAdvance(whole) <= contentsRect().width()) {
        setText(whole);
        return;
    }
    setText(before_ + metrics.elidedText(name_, Qt::ElideMiddle, std::max(room, 0)) + after_);
}

} // namespace kv
