#pragma once

#include "core/busy.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kv {

// The window side of the busy state: while busy, user input to every window is dropped rather
// than queued, and closing a window is refused. A modal box or dialog that is open during busy
// work still takes its input, so it can always be answered. One for the program; every window
// makes sure of it (BusyLook does), before any busy work starts.
class BusyInputFilter : public QObject {
    Q_OBJECT
  public:
    static void ensureInstalled();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    BusyInputFilter();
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

} // namespace kv
