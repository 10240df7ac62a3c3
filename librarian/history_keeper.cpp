#include "librarian/history_keeper.h"

#include "common/first_paint.h"
#include "common/prompts.h"
#include "core/guard.h"
#include "core/trace.h"
#include "history/history_store.h"
#include "librarian/history_window.h"
#include "librarian/status_row.h"

#include <QLabel>
#include <QTimer>

namespace kv {

HistoryKeeper::HistoryKeeper(Bank& bank, Prompts& prompts, StatusRow& status, QWidget* window)
    : QObject(window), bank_(bank), prompts_(prompts), status_(status), owner_(window) {}

HistoryKeeper::~HistoryKeeper() {
    delete window_; // it reads the store
}

void HistoryKeeper::open() {
    // Opening the database and checking it is work the window's first frame does without.
    afterFirstPaint(owner_, [this] { guarded("history", [this] { openNow(); }); });
}

void HistoryKeeper::openNow() {
    if (openAsked_)
        return;
    openAsked_ = true;
    history_ = std::make_unique<HistoryStore>();
    // A record never waits for the log to be written back: that is done once the window has
    // been quiet a moment.
    history_->setCheckpointWhenIdle(true);
    idle_.setSingleShot(true);
    idle_.setInterval(2000);
    connectGuarded(&idle_, &QTimer::timeout, this, "history checkpoint", [this] {
        if (history_)
            history_->checkpointWhenDue();
    });
    QString notice;
    if (!history_->open(HistoryStore::defaultPath(), &notice, 10)) {
        history_.reset();
        status_.showHistoryOff(notice);
    }
    if (notice.isEmpty())
        return;
    // Said once, after the window is up: history that is off leaves every tool working.
    traceError(notice);
    QTimer::singleShot(0, this, [this, notice] {
        guarded("history notice", [this, notice] {
            status_.say(notice);
            prompts_.popupInfo(notice);
        });
    });
}

bool HistoryKeeper::on() {
    openNow();
    return history_ != nullptr;
}

QString HistoryKeeper::offReason() {
    return on() ? QString() : status_.historyNote->toolTip();
}

void HistoryKeeper::keep(const QString& kind, const QString& place, const QStringList& records,
                         bool now, int lockWaitMs) {
    if (!on())
        return;
    const QString serial = serialOf ? serialOf(place) : QString();
    const QDateTime at = QDateTime::currentDateTime();
    const QString setList = setListText ? setListText() : QString();
    if (now) {
        if (lockWaitMs > 0)
            history_->setLockWait(lockWaitMs);
        keepNow(kind, place, serial, records, at, setList);
        return;
    }
    // After what the window shows for the action: the record comes a moment later.
    QTimer::singleShot(0, this, [=] {
        guarded("keepBank", [=] { keepNow(kind, place, serial, records, at, setList); });
    });
}

void HistoryKeeper::keepNow(const QString& kind, const QString& place, const QString& serial,
                            const QStringList& records, const QDateTime& at,
                            const QString& setList) {
    if (!history_)
        return;
    const HistoryStore::Kept kept = history_->keep(kind, place, serial, records, at, setList);
    if (kept.result == HistoryStore::Kept::Result::Kept) {
        idle_.start();
        if (window_ && window_->isVisible()) {
            if (kept.folded)
                window_->noted(kept.number); // a read-back, noted on the send's row
            else
                window_->added(kept.number);
        }
        return;
    }
    traceError(QStringLiteral("The history did not keep this bank: %1").arg(kept.error));
    if (kept.result == HistoryStore::Kept::Result::Skipped)
        status_.add(QStringLiteral("The history skipped this bank: another program was writing "
                                   "to it."));
    else
        turnOff(QStringLiteral("History is off: it could not keep a bank (%1). The librarian "
                               "works on; banks are no longer kept.")
                    .arg(kept.error));
}

void HistoryKeeper::turnOff(const QString& why) {
    // This may run inside one of the History window's dialogs: the window and the store it
    // reads stay (closed) until the librarian goes.
    if (window_)
        window_->close();
    retired_ = std::move(history_);
    status_.showHistoryOff(why);
    status_.add(why);
    prompts_.popupInfo(why);
}

std::optional<Snapshot> HistoryKeeper::snapshot(qint64 number) {
    return on() ? history_->snapshot(number) : std::nullopt;
}

qint64 HistoryKeeper::newestSnapshot() {
    return on() ? history_->newestNumber() : 0;
}

HistoryWindow* HistoryKeeper::window() const {
    return window_;
}

void HistoryKeeper::showWindow() {
    if (!on()) {
        status_.say(offReason());
        return;
    }
    if (window_ && &window_->store() != history_.get()) {
        delete window_; // it read a store that was turned off
        window_ = nullptr;
    }
    if (!window_) {
        window_ = new HistoryWindow(
            *history_, bank_, prompts_,
            [this](const BankEdit& edit) { return applyEdit && applyEdit(edit); }, owner_);
        if (stepBank)
            window_->stepBank = [this](bool back) { stepBank(back); };
        if (sendChanges)
            window_->sendChanges = [this] {
                // What the row says after the send is what came of it; nothing, when it said
                // nothing (a question cancelled, a refusal in its notice).
                status_.say(QString());
                sendChanges();
                return status_.label->text();
            };
        window_->sendRefusal = [this] { return sendRefusal ? sendRefusal() : QString(); };
        window_->chooseCompareSide = chooseCompareSide;
    }
    if (!window_->isVisible())
        window_->startAfresh();
    window_->reload();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

} // namespace kv
