/*
 * Lets one button be clicked by mouse or Esc while the rest of the window ignores input. While
 * armed, a filter on the whole application gets events before their receivers; it recognises a
 * press and release on the button by position, calls click() itself and consumes the event, while
 * other input passes on.
 */
#include "firmware_updater/busy_cancel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace kv {

BusyCancel::BusyCancel(QPushButton* button) : QObject(button), button_(button) {}

BusyCancel::~BusyCancel() {
    disarm();
}

void BusyCancel::arm() {
    if (armed_ || !qApp)
        return;
    armed_ = true;
    pressed_ = false;
    qApp->installEventFilter(this);
}

void BusyCancel::disarm() {
    if (!armed_)
        return;
    armed_ = false;
    // Raises a button that was pressed when the filter went, since its release no longer comes
    // through here.
    if (button_)
        button_->setDown(false);
    if (qApp)
        qApp->removeEventFilter(this);
}

// Input to the button's own window, as the window system delivers it (to the window), or as
// delivered on to one of its widgets.
bool BusyCancel::ofOurWindow(QObject* watched) const {
    QWidget* top = button_->window();
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window == top->windowHandle();
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window() == top;
    return false;
}

bool BusyCancel::onButton(QEvent* event) const {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Global coordinates, since the receiver may be the window or a widget in it, each with its
    // own origin.
    const QPoint at = button_->mapFromGlobal(mouse->globalPosition().toPoint());
    return button_->isVisible() && button_->rect().contains(at);
}

bool BusyCancel::eventFilter(QObject* watched, QEvent* event) {
    if (!armed_ || !button_)
        return false;
    if (watched == button_ && event->type() == QEvent::EnabledChange) {
        // Greyed with the rest of the window: given back at once, as long as it is armed.
        if (!button_->isEnabled())
            QTimer::singleShot(0, button_, [this] {
                // Asked again when the timer fires, as disarm() may have come first; the button
                // then stays greyed.
                if (armed_ && button_)
                    button_->setEnabled(true);
            });
        return false;
    }
    if (!ofOurWindow(watched))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !onButton(event))
            return false;
        pressed_ = true;
        button_->setDown(true);
        return true;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !pressed_)
            return false;
        // Cleared before click(), because the handler may disarm this object.
        pressed_ = false;
        button_->setDown(false);
        // A release off the button clicks nothing but is still consumed, as its press was.
        if (onButton(event))
            button_->click();
        return true;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape ||
            static_cast<QKeyEvent*>(event)->modifiers() != Qt::NoModifier)
            return false;
        button_->click();
        return true;
    default:
        return false;
    }
}

} // namespace kv
