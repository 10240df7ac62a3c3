#pragma once

#include "common/elided_label.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QToolButton;

namespace kv {

// The row under the lists: what the window is doing or last did, a progress bar while busy work
// reports its progress, and at its end "History off" while the history is off. It keeps its room
// when empty, so the window never jumps.
class StatusRow : public QWidget {
    Q_OBJECT
  public:
    StatusRow(const QFont& font, QWidget* parent);

    ElidedLabel* const label; // the whole text, however it is cut
    QProgressBar* const bar;
    QLabel* const historyNote;
    // At the row's very end: the Patches list's menu, for those who do not think of its
    // right-click.
    QToolButton* const menuButton;

    // Says `text` (nothing, when empty), unless busy work holds the row.
    void say(const QString& text);
    // Says `text` after what the row says already, which stays in sight.
    void add(const QString& text);
    // Busy work started (saying `what`) or ended.
    void showBusy(bool busy, const QString& what);
    void showProgress(const QString& text, int value, int maximum);
    // The history is off, and why (the note's tooltip).
    void showHistoryOff(const QString& why);
};

} // namespace kv
