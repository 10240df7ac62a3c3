#pragma once

#include "core/patch_transfer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kv {

class PedalLink;

// One fetch of the pedal's bank: the request, then the dump as it comes. Every record goes to the
// slot it names; only records keep the fetch going (chatter does not), and it ends with the record
// of slot 127, when the pedal has been quiet for the silence limit, when the link is lost, or when
// it is stopped. It is whole when slots 0 to 127 came in order (DumpReceiver's rule). Get from
// Pedal, Compare, the reads around Send Changes and kvtool all use it.
class DumpFetch : public QObject {
    Q_OBJECT
  public:
    // Overrun: it did not end as a dump ends (a slot came twice, or it went on far past a dump's
    // time); overrunText() says which.
    enum class End { Running, LastRecord, Silence, Lost, Stopped, Overrun };

    explicit DumpFetch(PedalLink& link, int silenceMs = dumpSilenceMs, QObject* parent = nullptr);

    // Writes the request; false, with the reason in the link's lastError(), when it could not be
    // written (then no dump will come and the fetch has ended).
    bool start();
    // A line from the pedal while the fetch runs; lines that name no slot are left alone.
    // Returns what it was.
    DumpReceiver::Step take(const QString& line);
    void stop();
    // The link went away: the fetch cannot finish.
    void lost();

    bool running() const { return end_ == End::Running && started_; }
    End end() const { return end_; }
    const DumpReceiver& received() const { return received_; }
    bool whole() const { return end_ == End::LastRecord && received_.whole(); }
    // Why an overrun ended it, for the user; "" otherwise.
    const QString& overrunText() const { return overrun_; }
    // The longest a dump may take: twice the wire time of the largest bank, and 5 s more.
    static int timeLimitMs();

    // Runs the fetch to its end while busy work goes on: the window keeps drawing, and the link
    // reads at each repaint moment. `onProgress` gets the count after every record; the fetch
    // stops once `stopRequested` holds. The caller routes the link's lines to take().
    End runNow(const std::function<void(int received)>& onProgress = {},
               const std::function<bool()>& stopRequested = {});

  signals:
    void progressed(int received);
    void finished(kv::DumpFetch::End how);

  private:
    void checkSilence();
    void finish(End how);
    PedalLink& link_;
    int silenceMs_;
    DumpReceiver received_;
    End end_ = End::Running;
    bool started_ = false;
    bool runningNow_ = false;
    QElapsedTimer quiet_;
    QElapsedTimer total_;
    QString overrun_;
    QTimer check_;
};

} // namespace kv
