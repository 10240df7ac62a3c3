#pragma once

#include <QLabel>

namespace kv {

// A one-line label that never asks for more width than its window gives it: a text too long for
// the room it has is cut with "…", and the whole of it is in the tooltip. text() is the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return full_; }
    // Whether the text shown is cut.
    bool isElided() const { return QLabel::text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();
    QString full_;
};

} // namespace kv
