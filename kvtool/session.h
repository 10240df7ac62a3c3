#pragma once

#include "kvtool/console.h"

#include "core/paced_sender.h"
#include "core/patch_transfer.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kv::tool {

// One connection to the pedal for the life of a command: the port opened and the pedal
// identified as the windows do it, contact lines answered throughout, progress on standard error.
class Session {
  public:
    Session();

    // Nothing when the pedal answered; otherwise why not.
    std::optional<QString> connect(const QString& port);

    PedalLink& link() { return link_; }
    // A bar on a terminal is ended before the command says how it went.
    void progressDone() { progress_.finish(); }

    struct Dump {
        DumpReceiver records;
        bool whole = false; // slots 0 to 127, in order (the one rule of a whole dump)
        QString overrun;    // why it did not end as a dump ends; "" when it did
        bool complete() const { return whole; }
    };

    // Asks the pedal for its bank and waits for it: until the record of slot 127, a silence of
    // dumpSilenceMs, a lost port or Ctrl+C. Nothing when the request could not be sent.
    std::optional<Dump> fetchDump(const QString& what);
    // A dump that holds the whole bank; otherwise nothing, and in *failure why not, the reason a
    // dump broke off preceded by `context`.
    std::optional<Dump> fetchWholeDump(const QString& what, const QString& context,
                                       QString* failure);

    // A paced send with progress, stopped by Ctrl+C after the record on the wire. Nothing when it
    // completed, otherwise what to say; `failure` words a failed write.
    std::optional<QString> send(const QList<PacedMessage>& messages,
                                const std::function<QString(int)>& progressText,
                                const std::function<QString(const PacedResult&)>& failure);

  private:
    PedalLink link_;
    Progress progress_;
    QString hint_;
    QString openFailure_;
};

// Why a dump is not the whole bank, for the user.
QString dumpShortfall(const Session::Dump& dump);
QString readShortfall(const ReadOutcome& read);
// A send that Ctrl+C stopped part way.
QString stoppedSendText(const PacedResult& result, qsizetype total);

} // namespace kv::tool
