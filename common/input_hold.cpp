#include "common/input_hold.h"

namespace kv {

bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

InputHold::~InputHold() {
    for (const Held& h : std::as_const(held_)) {
        if (h.widget)
            h.widget->setFocusPolicy(h.focusPolicy);
    }
}

void InputHold::hold(QWidget* widget) {
    held_.append({widget, widget->focusPolicy()});
    widget->setFocusPolicy(Qt::NoFocus);
    widget->installEventFilter(this);
}

bool InputHold::eventFilter(QObject*, QEvent* event) {
    return isUserInput(event->type());
}

} // namespace kv
