// Every bank the librarian sees goes into the history database: what came from the pedal, what
// was loaded, saved and sent, and a bank with changes left when the window closes.

#include "librarian/librarian_window.h"

#include "core/guard.h"
#include "core/trace.h"
#include "history/history_store.h"
#include "librarian/history_window.h"

#include <QLabel>
#include <QTimer>

namespace kv {

void LibrarianWindow::openHistory() {
    history_ = std::make_unique<HistoryStore>();
    QString notice;
    if (!history_->open(HistoryStore::defaultPath(), &notice, 10)) {
        history_.reset();
        historyNote->setToolTip(notice);
        historyNote->show();
    }
    if (notice.isEmpty())
        return;
    // Said once, after the window is up: history that is off leaves every tool working.
    traceError(notice);
    QTimer::singleShot(0, this, [this, notice] {
        guarded("history notice", [this, notice] {
            showActivity(notice);
            prompts_.popupInfo(notice);
        });
    });
}

void LibrarianWindow::keepBank(const QString& kind, const QString& place,
                               const QStringList& records, bool now) {
    if (!history_)
        return;
    const QStringList bank = records;
    const QString serial = place == pedalDevice_ ? pedalSerial_ : QString();
    const QDateTime at = QDateTime::currentDateTime();
    const auto keep = [this, kind, place, serial, bank, at] {
        if (!history_)
            return;
        const HistoryStore::Kept kept = history_->keep(kind, place, serial, bank, at);
        if (kept.result == HistoryStore::Kept::Result::Kept) {
            if (historyWindow_ && historyWindow_->isVisible())
                historyWindow_->added(kept.number);
            return;
        }
        traceError(QStringLiteral("The history did not keep this bank: %1").arg(kept.error));
        if (kept.result == HistoryStore::Kept::Result::Skipped)
            addToStatus(QStringLiteral("The history skipped this bank: another program was "
                                       "writing to it."));
        else
            historyOff(QStringLiteral("History is off: it could not keep a bank (%1). The "
                                      "librarian works on; banks are no longer kept.")
                           .arg(kept.error));
    };
    // After what the window shows for the action: the record comes a moment later.
    if (now)
        keep();
    else
        QTimer::singleShot(0, this, [keep] { guarded("keepBank", keep); });
}

void LibrarianWindow::historyOff(const QString& why) {
    // This may run inside one of the History window's dialogs: the window and the store it
    // reads stay (closed) until the librarian goes.
    if (historyWindow_)
        historyWindow_->close();
    retiredHistory_ = std::move(history_);
    historyNote->setToolTip(why);
    historyNote->show();
    addToStatus(why);
    prompts_.popupInfo(why);
}

void LibrarianWindow::addToStatus(const QString& text) {
    // After what the action itself said, which stays in sight.
    const QString was = busyLabel->isHidden() ? QString() : busyLabel->text();
    showActivity(was.isEmpty() ? text : was + QLatin1Char(' ') + text);
}

HistoryWindow* LibrarianWindow::historyWindow() const {
    return historyWindow_;
}

void LibrarianWindow::historyClick() {
    if (!history_) {
        showActivity(historyNote->toolTip());
        return;
    }
    if (historyWindow_ && &historyWindow_->store() != history_.get()) {
        delete historyWindow_; // it read a store that was turned off
        historyWindow_ = nullptr;
    }
    if (!historyWindow_)
        historyWindow_ = new HistoryWindow(
            *history_, bank_, prompts_, [this](const BankEdit& edit) { return applyEdit(edit); },
            this);
    if (!historyWindow_->isVisible())
        historyWindow_->startAfresh();
    historyWindow_->reload();
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
}

} // namespace kv
