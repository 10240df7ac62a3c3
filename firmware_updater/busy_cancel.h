#pragma once

#include <QObject>
#include <QPointer>

class QPushButton;

namespace kv {

// The one control that takes the user's input while avrdude runs. The busy state drops every
// click and key in the window and greys its buttons (common/busy_window.h); a Cancel button must
// still work then. While armed this serves the button ahead of that filter: a left click on it, or
// Esc in its window, clicks it, and it stays enabled. Everything else is left to the busy state.
class BusyCancel : public QObject {
    Q_OBJECT
  public:
    explicit BusyCancel(QPushButton* button);
    ~BusyCancel() override;

    // From now until disarm(). Arm it once the busy state has begun: the filter that was installed
    // last sees the input first.
    void arm();
    void disarm();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool ofOurWindow(QObject* watched) const;
    bool onButton(QEvent* event) const;
    QPointer<QPushButton> button_;
    bool armed_ = false;
    bool pressed_ = false;
};

} // namespace kv
