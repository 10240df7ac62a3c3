#include "common/busy_window.h"

#include "common/input_hold.h"
#include "core/guard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace kv {

BusyInputFilter::BusyInputFilter() {
    // Filters the application only while busy work runs, so idle input costs nothing.
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "busy input", [this](bool busy) {
        if (!qApp)
            return;
        if (busy)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    });
}

void BusyInputFilter::ensureInstalled() {
    static BusyInputFilter* filter = new BusyInputFilter; // lives for the program, like Busy
    (void)filter;
}

namespace {
// The widget an event is meant for: the widget itself, or the widget of a top-level window, which
// is where the window system delivers input first.
QWidget* widgetFor(QObject* target) {
    if (auto* widget = qobject_cast<QWidget*>(target))
        return widget;
    if (auto* window = qobject_cast<QWindow*>(target)) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == window)
                return top;
        }
    }
    return nullptr;
}

// Inside the modal box or dialog that is open now, its pop-ups (a drop-down list, a completer)
// included: those are windows of their own, so the parent chain is walked across them.
bool insideActiveModal(QObject* target) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    for (QWidget* w = widgetFor(target); w; w = w->parentWidget()) {
        if (w == modal)
            return true;
    }
    return false;
}
} // namespace

bool BusyInputFilter::eventFilter(QObject* watched, QEvent* event) {
    if (!Busy::instance().isBusy())
        return false;
    if (isUserInput(event->type()))
        return !insideActiveModal(watched); // dropped, never replayed
    switch (event->type()) {
    case QEvent::Close:
        if (insideActiveModal(watched))
            return false;
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
            event->ignore();
            return true;
        }
        return false;
    default:
        return false;
    }
}

BusyLook::BusyLook(QWidget* window) : QObject(window), window_(window) {
    BusyInputFilter::ensureInstalled();
    // Busy work that ends at once (a pedal that answers in milliseconds) does not flash the
    // window grey; anything longer is greyed after a moment. Input is dropped from the start.
    greyLater_.setSingleShot(true);
    greyLater_.setInterval(greyAfterMs);
    connectGuarded(&greyLater_, &QTimer::timeout, this, "busy look", [this] {
        if (Busy::instance().isBusy())
            apply(true);
    });
    connectGuarded(&Busy::instance(), &Busy::busyChanged, this, "busy look", [this](bool busy) {
        if (busy) {
            greyLater_.start();
        } else {
            greyLater_.stop();
            apply(false);
        }
    });
}

void BusyLook::apply(bool busy) {
    if (busy) {
        held_.clear();
        const QList<QWidget*> controls = window_->findChildren<QWidget*>();
        for (QWidget* w : controls) {
            // Buttons, choosers, radio buttons: whatever takes a click and has nothing to read.
            const bool control = w->inherits("QAbstractButton") || w->inherits("QComboBox");
            if (control && w->isEnabled() && w->window() == window_) {
                w->setEnabled(false);
                held_.append(w);
            }
        }
        return;
    }
    for (const QPointer<QWidget>& w : std::as_const(held_)) {
        if (w)
            w->setEnabled(true);
    }
    held_.clear();
}

} // namespace kv
