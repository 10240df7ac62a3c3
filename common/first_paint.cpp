#include "common/first_paint.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace kv {

namespace {

// How long a window that was shown but is kept off the screen (started minimised, say) holds the
// work back.
constexpr int offScreenWaitMs = 1000;

// Watches the window's native window: its expose paints the window at once, before the event
// loop takes the next posted event, so the work posted from there comes after that frame.
class FirstPaintWatch : public QObject {
  public:
    FirstPaintWatch(QWidget* window, std::function<void()> work)
        : QObject(window), window_(window), work_(std::move(work)) {
        window->installEventFilter(this);
        watchNativeWindow();
        QTimer::singleShot(0, this, [this] {
            if (!window_->isVisible())
                run();
        });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show) {
            watchNativeWindow(); // made by the show, where it was not before
            QTimer::singleShot(offScreenWaitMs, this, [this] { run(); });
        } else if (watched != window_ && event->type() == QEvent::Expose) {
            QTimer::singleShot(0, this, [this] {
                if (window_->windowHandle() && window_->windowHandle()->isExposed())
                    run();
            });
        }
        return false;
    }

  private:
    void watchNativeWindow() {
        if (QWindow* handle = window_->windowHandle())
            handle->installEventFilter(this);
    }

    void run() {
        if (done_)
            return;
        done_ = true;
        window_->removeEventFilter(this);
        if (QWindow* handle = window_->windowHandle())
            handle->removeEventFilter(this);
        deleteLater();
        work_();
    }

    QWidget* window_;
    std::function<void()> work_;
    bool done_ = false;
};

} // namespace

void afterFirstPaint(QWidget* window, std::function<void()> work) {
    new FirstPaintWatch(window, std::move(work));
}

} // namespace kv
