#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kv {

// The one way a tool does something long (identification wait, paced sends, uploads, avrdude).
// While busy the window keeps repainting, user input is dropped rather than queued, closing is
// refused, and the pedal receiver holds off reading except at explicit repaintNow() moments.
// A modal box or dialog that is open during busy work still takes its input, so it can always be
// answered; showing one then is a mistake all the same, reported by reportPromptWhileBusy().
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
    // Waits like wait(), but ends early, within a few milliseconds, once `done` holds. Returns
    // whether it did.
    bool waitUntil(int ms, const std::function<bool()>& done);
    // Lets the window handle what is pending now: redraws and a receiver run that has come due.
    void repaintNow();
    // Shows progress in the window's busy area (0..maximum); maximum 0 means "no bar".
    void progress(const QString& text, int value = 0, int maximum = 0);

    // What the busy work is doing, as given to the outermost enter(); empty when idle.
    const QString& what() const { return what_; }
    // Every notice, question and file dialog calls this before it shows. A prompt during busy
    // work would wait for an answer in the middle of it (a paced transfer stalls, the window
    // stays deaf around it), so flows end their busy state first. Returns true when busy, after
    // writing a programming error to standard error.
    bool reportPromptWhileBusy(const QString& prompt) const;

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
    QString what_;
};

// Greys the controls of a window while busy work drops their input, and gives them back their
// state when it ends. Only controls that were enabled when the work began are touched, so one that
// was off for its own reasons (a chooser with no ports) stays off.
class BusyLook : public QObject {
    Q_OBJECT
public:
    static constexpr int greyAfterMs = 150;
    explicit BusyLook(QWidget* window);

private:
    void apply(bool busy);
    QTimer greyLater_;
    QWidget* window_;
    QList<QPointer<QWidget>> held_;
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
