#include "common/elided_label.h"

#include <QFontMetrics>

namespace kv {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    full_ = text;
    fit();
}

QSize ElidedLabel::sizeHint() const {
    // As tall as a line; as wide as nothing, so the text never widens the window.
    return {0, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::fit() {
    const int room = contentsRect().width();
    const QString shown = room > 0 ? fontMetrics().elidedText(full_, Qt::ElideMiddle, room) : full_;
    QLabel::setText(shown);
    setToolTip(shown != full_ ? full_ : QString());
}

} // namespace kv
