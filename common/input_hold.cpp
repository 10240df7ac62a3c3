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
    // Backwards: a widget whose focus proxy is another held one (a list's viewport and its
    // list) passes its policy on to that one, which must then get its own back after it.
    for (auto h = held_.crbegin(); h != held_.crend(); ++h) {
        if (h->widget)
            h->widget->setFocusPolicy(h->focusPolicy);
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
