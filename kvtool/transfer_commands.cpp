// kvtool's transfers with the pedal: get, send, setlist and dsp.

#include "kvtool/command.h"

#include "kvtool/commands.h"
#include "kvtool/console.h"
#include "kvtool/session.h"

#include "core/avrdude_run.h"
#include "core/bank.h"
#include "core/dsp_upload.h"
#include "core/firmware_image.h"
#include "core/paced_sender.h"
#include "core/patch_conversion.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/patch_transfer.h"
#include "core/pedal_link.h"
#include "core/pedal_session.h"
#include "core/port_list.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/version.h"
#include "core/wording.h"
#include "history/history_store.h"
#include "sheet/set_list_sheet.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

namespace kv::tool {

namespace {

// Moves patches, set lists and DSP programs between files and the pedal. Each handler first
// refuses what it can judge from its files and options, then connects, transfers, and ends the
// progress display before it says how things went. get and dsp work on a bare Session, while send
// and the setlist transfer use PedalRun, which sets a PedalSession over the same link and over the
// bank read from the file. That bank is shared: the pedal session reads into it, and verifyRead
// asks it which slots differ. With --pdf, setlist writes a page and opens no port.
int getCommand(const QCommandLineParser& options, const QStringList& files) {
    const QString path = files.at(0);
    // Known before the pedal is asked for anything.
    if (const auto refused = refusedTarget(path))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, *refused));
    runStore();
    Session session;
    if (const auto failure = session.connect(options.value(portOption())))
        return fail(*failure);
    QString error;
    // Nothing comes back unless the whole bank arrived, so a dump that broke off leaves the file
    // at `path` untouched.
    const auto dump =
        session.fetchWholeDump(QStringLiteral("Receiving patches"), QString(), &error);
    if (!dump)
        return fail(error + QStringLiteral(" %1 was not written.").arg(path));
    // What the user asked for first; the history keeps it after.
    if (!writeTextFile(path, formatPatchFile(dump->records.records()), &error))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, error));
    // Reached only once the file is written. What becomes of the history entry does not alter the
    // exit code.
    keepInHistory(SnapshotKind::get, options.value(portOption()), dump->records.records());
    print(QStringLiteral("Received %1 patches from the pedal into %2.").arg(patchCount).arg(path));
    return Success;
}

// The flows on the pedal kvtool is connected to, for a bank known from a file: the banks seen
// kept in the history, Ctrl+C heard, the pedal's lines routed to the session's reads.
// A send's end of kvtool: the port open, the pedal session over the bank of a file, the pedal's
// lines routed to it for as long as the run lasts, the banks it sees kept in the history.
class PedalRun {
  public:
    // Only fills the bank; the port stays closed until connect(). That lets sendCommand turn down
    // a bank without patches in between.
    explicit PedalRun(const QStringList& bank) { known.fillFromFile(bank); }
    // The handler holds `this` and calls into `pedal`, so it is taken off the link before the
    // members are destroyed. Otherwise a late line could reach a pedal session that is gone.
    ~PedalRun() { session.link().setLineHandler({}); }
    // A copy would leave the line handler pointing at the first object, and its pedal session
    // working on the first object's link and bank.
    PedalRun(const PedalRun&) = delete;
    PedalRun& operator=(const PedalRun&) = delete;

    // Nothing when the pedal answered on the port; otherwise why not.
    std::optional<QString> connect(const QString& port) {
        // On a failure `pedal` stays empty, so callers may use *pedal only after connect() has
        // returned nothing.
        if (auto failure = session.connect(port))
            return failure;
        pedal.emplace(session.link(), known);
        // `port` is captured by value because the callback is kept after this call, when the
        // caller's string may be gone.
        pedal->keep = [port](const QString& kind, const QStringList& records) {
            keepInHistory(kind, port, records);
        };
        pedal->stopRequested = interrupted;
        // Stays in place for the whole run. Session::fetchDump sets a handler of its own and
        // clears it at the end, so calling it on this session would cut the pedal session off from
        // its lines.
        session.link().setLineHandler([this](const QString& line) { pedal->take(line); });
        return std::nullopt;
    }

    // The order of the members matters: they are destroyed from the last to the first, so `pedal`
    // goes before the session and the bank it was given.
    Session session;
    // What kvtool knows of the pedal is what it reads in this run: with no earlier read, every
    // difference is a change to send, as in the librarian.
    Bank known;
    std::optional<PedalSession> pedal;
};

// The read of --verify, its progress ended before the verdict is said.
ReadOutcome readBack(Session& session, PedalSession& pedal) {
    const ReadOutcome after = pedal.read(QStringLiteral("Verifying"));
    session.progressDone();
    return after;
}

// A send that broke off, in kvtool's words.
QString failureText(const SendOutcome& outcome) {
    // A stop by Ctrl+C is told with its numbers, such as 40 of 128 records, as the pedal then
    // holds a mix of old and new. Other failures bring their own text.
    return outcome.paced.stopped ? stoppedSendText(outcome.paced, outcome.messages.size())
                                 : outcome.failure;
}

// The records read back after a send, against the file: 0 when they match.
int verifyRead(Bank& known, const ReadOutcome& after, const QString& path) {
    // Tested before the comparison: after a read that broke off, the bank does not show everything
    // the pedal holds, and differing() would give no sound verdict.
    if (!after.whole)
        return fail(QStringLiteral("The patches could not be verified: ") + readShortfall(after));
    const QList<int> differ = known.differing();
    if (!differ.isEmpty())
        return fail((differ.size() == 1 ? QStringLiteral("Verify failed: slot %1 differs from %2.")
                                        : QStringLiteral("Verify failed: slots %1 differ from %2."))
                        .arg(slotRangesText(differ), path));
    print(QStringLiteral("Verified: the pedal holds the patches of %1.").arg(path));
    return Success;
}

// Send Changes, as the librarian's: the pedal read first, the changes sent, the closing record
// the pedal was read to hold, and (with --verify) the read back.
int sendChanges(Session& session, PedalSession& pedal, bool verify, const QString& path) {
    // `verify` is passed on because after a real send the pedal session does the read back itself
    // and leaves it in outcome.after.
    const SendOutcome outcome = pedal.sendChanges(verify);
    session.progressDone();
    switch (outcome.result) {
    case SendOutcome::Result::ReadFailed:
        return fail(QStringLiteral("What the pedal holds is not known, so nothing was sent: ") +
                    readShortfall(outcome.before));
    case SendOutcome::Result::SendFailed:
    case SendOutcome::Result::Refused:
        return fail(failureText(outcome));
    case SendOutcome::Result::NothingToSend:
        print(QStringLiteral("Nothing to send: the pedal holds the patches of %1.").arg(path));
        // Nothing went out, so the read for --verify is made here. verifyRead takes the bank by
        // reference and its arguments are evaluated before it runs, so it compares what this
        // second read brought.
        return verify ? verifyRead(pedal.bank(), readBack(session, pedal), path) : Success;
    case SendOutcome::Result::Sent:
        print(changesSentText(outcome.slotNumbers));
        return verify ? verifyRead(pedal.bank(), outcome.after, path) : Success;
    }
    // Reached only by a result that no case names. Without a default label, the compiler can warn
    // when a new Result is left out of the switch.
    return Failure;
}

// Sends a patch file to the pedal, whole or changes only. The file is read, its records are
// checked and an empty bank is refused while the port is still closed, so none of these refusals
// touches the pedal.
int sendCommand(const QCommandLineParser& options, const QStringList& files) {
    const QString path = files.at(0);
    QString reason;
    const auto bank = readPatchBank(path, &reason);
    if (!bank)
        return fail(reason);
    // Every record that could go out is checked before the port is opened: what the pedal cannot
    // take is refused whole, changes only or not.
    const QString refusal = unsendableText(unsendableSlots(*bank, allSlots()));
    if (!refusal.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(path, refusal));
    runStore();
    PedalRun run(*bank);
    if (run.known.holdsNoPatch())
        return fail(
            QStringLiteral("%1: %2").arg(path, Bank::emptyBankText(QStringLiteral("send"))));
    if (const auto failure = run.connect(options.value(portOption())))
        return fail(*failure);
    const bool verify = options.isSet(QStringLiteral("verify"));
    // Leaves before --no-backup is looked at, so that option changes nothing here: this flow has
    // to read the pedal in any case to know what differs.
    if (options.isSet(QStringLiteral("changes-only")))
        return sendChanges(run.session, *run.pedal, verify, path);

    // The send overwrites every slot: what the pedal held is read and kept in the history first.
    const bool backup = !options.isSet(QStringLiteral("no-backup"));
    const SendOutcome sent = run.pedal->sendAll(0, maxPatch, backup);
    // Kept apart from the other failures because it has a remedy to offer. The progress display is
    // ended before each message, here as below, so that the text does not run into the bar.
    if (sent.result == SendOutcome::Result::ReadFailed) {
        run.session.progressDone();
        return fail(sent.failure + QStringLiteral(" Give --no-backup to send without keeping "
                                                  "the pedal's patches."));
    }
    run.session.progressDone();
    if (sent.result != SendOutcome::Result::Sent)
        return fail(failureText(sent));
    print(QStringLiteral("Sent %1 patches to the pedal.").arg(sent.messages.size()));
    // The read back runs before verifyRead starts, and `run.known` goes in by reference, so the
    // comparison sees the bank after that read.
    return verify ? verifyRead(run.known, readBack(run.session, *run.pedal), path) : Success;
}

// The set list as the page for the stage: what the pedal will hold in slots 65 on.
int setListPage(const QCommandLineParser& options, const QString& setListPath,
                const QStringList& bank, const QList<SetListEntry>& entries) {
    // isSet, not a test for empty text: --title "" gives a page with an empty title. Without the
    // option the file name loses only its last suffix, so gig.may.txt becomes "gig.may".
    const QString title = options.isSet(QStringLiteral("title"))
                              ? options.value(QStringLiteral("title"))
                              : QFileInfo(setListPath).completeBaseName();
    QString reason;
    const auto sheet = sendableStageSheet(title, QDate::currentDate(), bank, entries, &reason);
    if (!sheet)
        return fail(reason);
    const QString out = options.value(QStringLiteral("pdf"));
    if (!writeStageSheetPdf(out, *sheet, pageSizeFor(QLocale::system()), &reason))
        return fail(QStringLiteral("The set list could not be written to %1: %2").arg(out, reason));
    print(
        QStringLiteral("Wrote the set list (%1) to %2.")
            .arg(counted(entries.size(), QStringLiteral("entry"), QStringLiteral("entries")), out));
    return Success;
}

// Makes a page or a transfer out of the same two files. --pdf decides: with it the port is neither
// needed nor used, even if --port was given.
int setListCommand(const QCommandLineParser& options, const QStringList& files) {
    const bool page = options.isSet(QStringLiteral("pdf"));
    if (!page && options.value(portOption()).isEmpty()) {
        say(QStringLiteral("kvtool setlist: --port is needed (or --pdf OUT for the page)"));
        return UsageError;
    }
    QString reason;
    const auto entries = loadSetList(files.at(0), &reason);
    if (!entries)
        return fail(reason);
    const auto bank = readPatchBank(files.at(1), &reason);
    if (!bank)
        return fail(reason);
    // Leaves ahead of the test for an empty list, so for a page it is sendableStageSheet that
    // judges the entries.
    if (page)
        return setListPage(options, files.at(0), *bank, *entries);
    const int n = static_cast<int>(entries->size());
    // Besides sparing the pedal an empty transfer, this keeps n at 1 or more for the closing
    // message, which would otherwise name a range ending before it starts.
    if (n == 0)
        return fail(QStringLiteral("The Set List is empty. There's nothing to send!"));
    // Only the refusal is looked at here, to say it before the port is opened. The transfer below
    // is given the entries again.
    const SetListSend send = setListSendMessages(*bank, *entries);
    if (send.refusal != SetListSend::Refusal::None)
        return fail(setListRefusalText(send, *entries));

    runStore();
    PedalRun run(*bank);
    if (const auto failure = run.connect(options.value(portOption())))
        return fail(*failure);
    const SendOutcome sent = run.pedal->sendSetList(*entries);
    run.session.progressDone();
    if (sent.result != SendOutcome::Result::Sent)
        return fail(failureText(sent));
    // The last slot is firstPatch + n - 1, as the first entry takes firstPatch itself: from 65 on,
    // one entry gives "slot 65" and three give "slots 65 to 67".
    print(QStringLiteral("Sent the set list (%1) to %2.")
              .arg(counted(n, QStringLiteral("entry"), QStringLiteral("entries")),
                   n == 1
                       ? QStringLiteral("slot %1").arg(firstPatch)
                       : QStringLiteral("slots %1 to %2").arg(firstPatch).arg(firstPatch + n - 1)));
    return Success;
}

// Uploads a DSP program to one of the two memories. prepareUpload settles all that can be refused
// from the files, so the port is opened only for a plan with an image to send.
int dspCommand(const QCommandLineParser& options, const QStringList& files) {
    // toInt gives 0 for text that is no number; the check in dsp's table entry is what limits
    // --mem to 1 or 2.
    const int n = options.value(QStringLiteral("mem")).toInt();
    const QString path = files.at(0);
    const UploadPlan plan = prepareUpload(path, n);
    if (plan.refusal != UploadPlan::Refusal::None)
        return fail(plan.refusal == UploadPlan::Refusal::LabelsMissing
                        ? plan.reason + QLatin1Char('\n') + plan.detail + QLatin1Char('.')
                        : plan.reason);
    // A notice does not stop the upload; it is said before the pedal is contacted.
    if (!plan.notice.isEmpty())
        say(plan.notice);

    Session session;
    if (const auto failure = session.connect(options.value(portOption())))
        return fail(*failure);
    // The image may be dereferenced because a plan with a refusal has already returned.
    const QList<PacedMessage> messages = dspUploadMessages(n, *plan.image, plan.labelLines);
    say(QStringLiteral("Sending %1 (%2) to MEM%3; this takes %4.")
            .arg(QDir::toNativeSeparators(path))
            .arg(counted(static_cast<qsizetype>(plan.image->byteCount()), QStringLiteral("byte"),
                         QStringLiteral("bytes")))
            .arg(n)
            .arg(aboutDuration(expectedDurationMs(messages))));
    // The messages are pieces of one program, so the progress text ignores the index and stays the
    // same while the bar moves.
    const auto failure = session.send(
        messages, [n](int) { return QStringLiteral("Sending the DSP program to MEM%1").arg(n); },
        [n](const PacedResult&) {
            // Used for a failed write only. After Ctrl+C, Session::send returns its own text with
            // the count of records and does not call this.
            return QStringLiteral(
                       "The upload to MEM%1 did not complete: the pedal stopped answering. "
                       "Check the cable and repeat the update.")
                .arg(n);
        });
    if (failure)
        return fail(*failure);
    print(QStringLiteral("DSP Upload to MEM%1 completed.").arg(n));
    // Only an upload to MEM2 brings program names and knob labels, so MEM1 gets no such hint.
    if (n == 2)
        print(QStringLiteral("The new program names and knob labels take effect after the pedal is "
                             "powered off and on."));
    return Success;
}

} // namespace

// The pedal's patches, set lists and DSP programs.
CommandTable transferCommands() {
    // The handlers read files.at(0), and setlist files.at(1) too, without testing the size, so the
    // number of files in each entry must keep step with its handler.
    return {
        {QStringLiteral("get"),
         {QStringLiteral("--port P FILE"),
          QStringLiteral("Fetches the pedal's 128 patches into the patch file FILE. FILE is "
                         "written only when all of "
                         "them arrived."),
          {portOption()},
          1,
          getCommand}},
        {QStringLiteral("send"),
         {QStringLiteral("--port P FILE [--changes-only] [--verify] [--no-backup]"),
          QStringLiteral("Sends the 128 patches of the patch file FILE to the pedal, after "
                         "fetching the pedal's patches and keeping them in the history (unless "
                         "--no-backup). --changes-only first fetches "
                         "the pedal's patches and sends only those that differ, then the closing "
                         "record; --verify "
                         "fetches them afterwards and fails naming the slots that differ."),
          {portOption(),
           {QStringLiteral("changes-only"), QStringLiteral("Send only the patches that differ.")},
           {QStringLiteral("verify"), QStringLiteral("Check afterwards what the pedal holds.")},
           {QStringLiteral("no-backup"),
            QStringLiteral("Send without first keeping the pedal's patches in the history.")}},
          1,
          sendCommand}},
        {QStringLiteral("setlist"),
         {QStringLiteral("[--port P | --pdf OUT [--title T]] SETLIST BANK"),
          QStringLiteral("Sends the set list file SETLIST, made of the patches of the patch file "
                         "BANK, to the pedal's "
                         "patches from 65 on. With --pdf, writes it instead as a page for the "
                         "stage: the title (T, or the set list file's name), the date, and a line "
                         "an entry with its place, the pedal slot it goes to and its name, on the "
                         "locale's paper."),
          {portOption(),
           {QStringLiteral("pdf"), QStringLiteral("Write the set list as a PDF page to OUT."),
            QStringLiteral("OUT")},
           {QStringLiteral("title"), QStringLiteral("The page's title: the show's name."),
            QStringLiteral("T")}},
          2,
          setListCommand}},
        {QStringLiteral("dsp"),
         {QStringLiteral("--port P --mem 1|2 IMAGE"),
          QStringLiteral("Sends the DSP program IMAGE (Intel HEX) to MEM1 or MEM2. For MEM2 its "
                         "label file, the "
                         "image's name with .lbl for .hex, goes with it."),
          {portOption(),
           {QStringLiteral("mem"), QStringLiteral("The program memory: 1 or 2."),
            QStringLiteral("N")}},
          1,
          dspCommand,
          [](const QCommandLineParser& p) {
              const QString mem = p.value(QStringLiteral("mem"));
              // Compares the text, not its value: "01" is refused although toInt would read it as
              // 1. A missing --mem gives empty text and is refused as well, which makes the option
              // compulsory. An empty answer means no complaint.
              return mem == QLatin1String("1") || mem == QLatin1String("2")
                         ? QString()
                         : QStringLiteral("--mem must be 1 or 2");
          }}},
    };
}

} // namespace kv::tool
