#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace kv {

// Clicks, keys, wheel turns, touches: what a person does to a widget. Moves of the pointer and
// everything the window system does for itself (painting, activation, focus) are not.
bool isUserInput(QEvent::Type type);

// Makes chosen widgets ignore the user while it lives: their input is dropped, not queued, and
// a click on them does not take the keyboard focus either. It filters those widgets only, never
// the application or a top-level window, so input still reaches every widget it does not hold
// (an open editor, a dialog).
class InputHold : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~InputHold() override;
    void hold(QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Held {
        QPointer<QWidget> widget;
        Qt::FocusPolicy focusPolicy;
    };
    QList<Held> held_;
};

} // namespace kv
