#pragma once

#include <QObject>
#include <QString>

namespace kv {

// The one way a tool does something long (identification wait, paced sends, uploads, avrdude).
// While busy the window keeps repainting, user input is dropped rather than queued, closing is
// refused, and the pedal receiver holds off reading except at explicit repaintNow() moments.
class Busy : public QObject {
    Q_OBJECT
public:
    static Busy& instance();

    bool isBusy() const { return depth_ > 0; }
    // The receiver may read when idle, and inside a repaintNow() during busy work.
    bool receiverMayRead() const { return depth_ == 0 || repainting_; }

    void enter(const QString& what);
    void leave();

    // Waits ms milliseconds while the window stays drawn. Input is dropped and the receiver does
    // not read. Only call this between enter() and leave().
    void wait(int ms);
    // Lets the window handle what is pending now: redraws and a receiver run that has come due.
    void repaintNow();
    // Shows progress in the window's busy area (0..maximum); maximum 0 means "no bar".
    void progress(const QString& text, int value = 0, int maximum = 0);

signals:
    void busyChanged(bool busy, const QString& what);
    void progressChanged(const QString& text, int value, int maximum);
    // Inside repaintNow, after the pending events: the moment the receiver may catch up.
    void repaintMoment();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Busy();
    int depth_ = 0;
    bool repainting_ = false;
};

// Busy for the lifetime of the scope, so every way out of a handler leaves the busy state.
class BusyScope {
public:
    explicit BusyScope(const QString& what) { Busy::instance().enter(what); }
    ~BusyScope() { Busy::instance().leave(); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace kv
