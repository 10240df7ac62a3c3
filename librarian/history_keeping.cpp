// Every bank the librarian sees goes into the history database: what came from the pedal, what
// was loaded, saved and sent, and a bank with changes left when the window closes.

#include "librarian/librarian_window.h"

#include "core/guard.h"
#include "core/trace.h"
#include "history/history_store.h"

#include <QTimer>

using namespace kv;

void LibrarianWindow::openHistory() {
    history_ = std::make_unique<HistoryStore>();
    QString notice;
    if (!history_->open(HistoryStore::defaultPath(), &notice, 10))
        history_.reset();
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
        QString error;
        if (!history_->record(kind, place, serial, bank, at, &error))
            traceError(QStringLiteral("The history did not keep this bank: %1").arg(error));
    };
    // After what the window shows for the action: the record comes a moment later.
    if (now)
        keep();
    else
        QTimer::singleShot(0, this, [keep] { guarded("keepBank", keep); });
}
