#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kv {

// The one way a tool does something long (identification wait, paced sends, uploads, avrdude).
// While busy the program keeps handling its events (a window keeps repainting), and the pedal
// receiver holds off reading except at explicit repaintNow() moments. What a window does with
// its input meanwhile (drop it, refuse to close, grey its controls) follows busyChanged; see
// busy_window.h. A prompt shown during busy work is a mistake, reported by
// reportPromptWhileBusy().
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

  private:
    Busy();
    int depth_ = 0;
    bool repainting_ = false;
    QString what_;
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
