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

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace kv;

namespace kvtool {

namespace {

// A failure said in one line: the tools' notices have line breaks where a window wraps.
QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}

int fail(const QString& reason) {
    say(QStringLiteral("kvtool: ") + oneLine(reason));
    return Failure;
}

struct Command {
    QString synopsis;    // after "kvtool NAME "
    QString description; // one paragraph
    QList<QCommandLineOption> options;
    int positional = 0; // how many arguments it takes
    std::function<int(const QCommandLineParser&, const QStringList&)> action;
    // What is wrong with the options beyond their syntax; "" when nothing.
    std::function<QString(const QCommandLineParser&)> check = {};
    QString argumentWord = QStringLiteral("file argument"); // what they are, in a usage error
};

const QCommandLineOption portOption(QStringLiteral("port"),
                                    QStringLiteral("The pedal's serial port (see 'kvtool ports')."),
                                    QStringLiteral("P"));

// ---- files ---------------------------------------------------------------------------------

// The first lines of a file, at most what its format can use; nothing, and why, when unreadable.
std::optional<QStringList> readLines(const QString& path, int maxLines, QString* reason) {
    QString error;
    auto lines = readTextLines(path, &error, maxLines);
    if (!lines)
        *reason = QStringLiteral("%1 could not be read: %2").arg(path, error);
    return lines;
}

// A set list file read and checked as Load Set List does.
std::optional<QList<SetListEntry>> loadSetList(const QString& path, QString* reason) {
    const auto lines = readLines(path, setListFileLines, reason);
    if (!lines)
        return std::nullopt;
    const SetListFileContent file = parseSetListFile(*lines);
    if (file.status != SetListFileContent::Status::Ok) {
        *reason = QStringLiteral("%1: %2").arg(path, setListFileRefusalText(file));
        return std::nullopt;
    }
    return file.entries;
}

// ---- keeping what was seen ------------------------------------------------------------------

std::unique_ptr<HistoryStore> openHistory();

// Keeps a bank kvtool saw in the history database. History that is off costs one line on
// standard error, once, and never the command.
// The database of this run, once opened; closed before the program's end (closeHistory).
struct RunHistory {
    std::unique_ptr<HistoryStore> store;
    bool tried = false;
};
RunHistory& runHistory() {
    static RunHistory history;
    return history;
}
void closeHistory() {
    runHistory().store.reset();
}

// Opens the database of this run, once. The commands that keep banks call it before they open the
// port: the database driver is then loaded while no port is open (a system's loader has been seen
// to fail at that step with a serial port open), and a history that is off is said before the
// pedal is asked anything.
HistoryStore* runStore() {
    RunHistory& history = runHistory();
    if (!history.tried) {
        history.tried = true;
        history.store = openHistory();
    }
    return history.store.get();
}

void keepInHistory(const QString& kind, const QString& port, const QStringList& records) {
    RunHistory& history = runHistory();
    HistoryStore* store = runStore();
    if (!store)
        return;
    const HistoryStore::Kept kept =
        store->keep(kind, port, portSerialNumber(port), records, QDateTime::currentDateTime());
    if (kept.result == HistoryStore::Kept::Result::Kept)
        return;
    say(QStringLiteral("kvtool: the history did not keep this bank: %1").arg(oneLine(kept.error)));
    if (kept.result == HistoryStore::Kept::Result::Off)
        history.store.reset(); // said once: nothing more is tried
}

// ---- commands ------------------------------------------------------------------------------

int portsCommand(const QCommandLineParser&, const QStringList&) {
    for (const QString& device : systemPortNames())
        print(device + QLatin1Char('\t') + describePort(device));
    return Success;
}

int identifyCommand(const QCommandLineParser& options, const QStringList&) {
    Session session;
    if (const auto failure = session.connect(options.value(portOption)))
        return fail(*failure);
    print(QStringLiteral("Connected"));
    return Success;
}

int getCommand(const QCommandLineParser& options, const QStringList& files) {
    const QString path = files.at(0);
    // Known before the pedal is asked for anything.
    if (const auto refused = refusedTarget(path))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, *refused));
    runStore();
    Session session;
    if (const auto failure = session.connect(options.value(portOption)))
        return fail(*failure);
    QString error;
    const auto dump =
        session.fetchWholeDump(QStringLiteral("Receiving patches"), QString(), &error);
    if (!dump)
        return fail(error + QStringLiteral(" %1 was not written.").arg(path));
    // What the user asked for first; the history keeps it after.
    if (!writeTextFile(path, formatPatchFile(dump->records.records()), &error))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, error));
    keepInHistory(SnapshotKind::get, options.value(portOption), dump->records.records());
    print(QStringLiteral("Received %1 patches from the pedal into %2.").arg(patchCount).arg(path));
    return Success;
}

// The records read back after a send, against the file: 0 when they match.
int verifyRead(Bank& known, const ReadOutcome& after, const QString& path) {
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
int sendChanges(PedalSession& pedal, bool verify, const QString& path) {
    const SendOutcome outcome = pedal.sendChanges(verify);
    switch (outcome.result) {
    case SendOutcome::Result::ReadFailed:
        return fail(QStringLiteral("What the pedal holds is not known, so nothing was sent: ") +
                    readShortfall(outcome.before));
    case SendOutcome::Result::SendFailed:
        return fail(outcome.paced.stopped ? stoppedSendText(outcome.paced, outcome.messages.size())
                                          : outcome.failure);
    case SendOutcome::Result::NothingToSend:
        print(QStringLiteral("Nothing to send: the pedal holds the patches of %1.").arg(path));
        return verify ? verifyRead(pedal.bank(), pedal.read(QStringLiteral("Verifying")), path)
                      : Success;
    case SendOutcome::Result::Sent:
        print(changesSentText(outcome.slotNumbers));
        return verify ? verifyRead(pedal.bank(), outcome.after, path) : Success;
    }
    return Failure;
}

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
    Session session;
    const QString port = options.value(portOption);
    if (const auto failure = session.connect(port))
        return fail(*failure);

    // What kvtool knows of the pedal is what it reads in this run: with no earlier read, every
    // difference is a change to send, as in the librarian.
    Bank known;
    known.fillFromFile(*bank);
    PedalSession pedal(session.link(), known);
    pedal.keep = [&port](const QString& kind, const QStringList& records) {
        keepInHistory(kind, port, records);
    };
    pedal.stopRequested = interrupted;
    session.link().setLineHandler([&pedal](const QString& line) { pedal.take(line); });
    const bool verify = options.isSet(QStringLiteral("verify"));
    if (options.isSet(QStringLiteral("changes-only")))
        return sendChanges(pedal, verify, path);

    const QList<PacedMessage> messages = patchSendMessages(*bank, 0, maxPatch);
    const QList<int> sending = allSlots();
    if (const auto failure = session.send(
            messages, [&sending](int i) { return patchProgressText(sending, i); },
            [&sending](const PacedResult& r) { return patchSendFailureText(sending, r.sent); }))
        return fail(*failure);
    known.sent(landingSlots(messages));
    keepInHistory(SnapshotKind::send, port, *bank);
    print(QStringLiteral("Sent %1 patches to the pedal.").arg(messages.size()));
    return verify ? verifyRead(known, pedal.read(QStringLiteral("Verifying")), path) : Success;
}

int setListCommand(const QCommandLineParser& options, const QStringList& files) {
    QString reason;
    const auto entries = loadSetList(files.at(0), &reason);
    if (!entries)
        return fail(reason);
    const auto bank = readPatchBank(files.at(1), &reason);
    if (!bank)
        return fail(reason);
    const int n = static_cast<int>(entries->size());
    if (n == 0)
        return fail(QStringLiteral("The Set List is empty. There's nothing to send!"));
    const SetListSend send = setListSendMessages(*bank, *entries);
    if (send.refusal != SetListSend::Refusal::None)
        return fail(setListRefusalText(send, *entries));

    Session session;
    if (const auto failure = session.connect(options.value(portOption)))
        return fail(*failure);
    const auto failure = session.send(
        send.messages,
        [n](int i) {
            return i < n ? QStringLiteral("Sending Set List entry %1 of %2").arg(i + 1).arg(n)
                         : QStringLiteral("Sending the closing record");
        },
        [&entries](const PacedResult& r) { return setListFailureText(r.sent, *entries); });
    if (failure)
        return fail(*failure);
    print(QStringLiteral("Sent the set list (%1) to %2.")
              .arg(counted(n, QStringLiteral("entry"), QStringLiteral("entries")),
                   n == 1
                       ? QStringLiteral("slot %1").arg(firstPatch)
                       : QStringLiteral("slots %1 to %2").arg(firstPatch).arg(firstPatch + n - 1)));
    return Success;
}

int dspCommand(const QCommandLineParser& options, const QStringList& files) {
    const int n = options.value(QStringLiteral("mem")).toInt();
    const QString path = files.at(0);
    const kv::UploadPlan plan = kv::prepareUpload(path, n);
    if (plan.refusal != kv::UploadPlan::Refusal::None)
        return fail(plan.refusal == kv::UploadPlan::Refusal::LabelsMissing
                        ? plan.reason + QLatin1Char('\n') + plan.detail + QLatin1Char('.')
                        : plan.reason);
    if (!plan.notice.isEmpty())
        say(plan.notice);

    Session session;
    if (const auto failure = session.connect(options.value(portOption)))
        return fail(*failure);
    const QList<PacedMessage> messages = kv::dspUploadMessages(n, *plan.image, plan.labelLines);
    say(QStringLiteral("Sending %1 (%2) to MEM%3; this takes %4.")
            .arg(QDir::toNativeSeparators(path))
            .arg(counted(static_cast<qsizetype>(plan.image->byteCount()), QStringLiteral("byte"),
                         QStringLiteral("bytes")))
            .arg(n)
            .arg(aboutDuration(kv::expectedDurationMs(messages))));
    const auto failure = session.send(
        messages, [n](int) { return QStringLiteral("Sending the DSP program to MEM%1").arg(n); },
        [n](const PacedResult&) {
            return QStringLiteral(
                       "The upload to MEM%1 did not complete: the pedal stopped answering. "
                       "Check the cable and repeat the update.")
                .arg(n);
        });
    if (failure)
        return fail(*failure);
    print(QStringLiteral("DSP Upload to MEM%1 completed.").arg(n));
    if (n == 2)
        print(QStringLiteral("The new program names and knob labels take effect after the pedal is "
                             "powered off and on."));
    return Success;
}

int convertCommand(const QCommandLineParser& options, const QStringList& files) {
    const bool toNew = options.isSet(QStringLiteral("to-new"));
    if (isSameFile(files.at(0), files.at(1)))
        return fail(sameFileText(files.at(1)));
    QString error;
    const auto lines =
        readTextLines(files.at(0), &error, toNew ? kv::oldFormatFileLines : patchFileLines);
    if (!lines)
        return fail(QStringLiteral("%1 could not be read: %2").arg(files.at(0), error));
    const kv::Conversion c = toNew ? kv::convertOldToNew(*lines) : kv::convertNewToOld(*lines);
    if (c.status != kv::Conversion::Status::Ok)
        return fail(QStringLiteral("%1: %2").arg(files.at(0), kv::refusalText(c)));
    QStringList slotLines(patchCount, placeholderRecord);
    for (int k = 0; k < c.outputs.size(); ++k)
        slotLines[k] = c.outputs.at(k);
    if (!writeTextFile(files.at(1), kv::formatConvertedFile(slotLines, toNew), &error))
        return fail(QStringLiteral("The converted patches could not be saved to %1: %2")
                        .arg(files.at(1), error));
    print(QStringLiteral("Converted %1 into %2.")
              .arg(counted(c.outputs.size(), QStringLiteral("patch"), QStringLiteral("patches")),
                   files.at(1)));
    return Success;
}

// ---- editing patch files ------------------------------------------------------------------

// A slot number as typed; nothing, and why, when it is not one.
std::optional<int> slotArgument(const QString& text, QString* reason) {
    const auto slot = parseWholeNumber(text);
    if (!slot || *slot < 0 || *slot > maxPatch) {
        *reason =
            QStringLiteral("'%1' is not a slot: slots run from 0 to %2").arg(text).arg(maxPatch);
        return std::nullopt;
    }
    return slot;
}

// Loads FILE as Load from Disk does, makes the edit, and writes the bank back as Save to Disk
// does, in one atomic step; what the editor refuses changes nothing.
int editCommand(const QStringList& arguments,
                const std::function<BankEdit(const QStringList&, int, const QString&)>& makeEdit,
                bool secondIsSlot) {
    const QString path = arguments.at(0);
    QString reason;
    const auto first = slotArgument(arguments.at(1), &reason);
    if (!first)
        return fail(reason);
    if (secondIsSlot && !slotArgument(arguments.at(2), &reason))
        return fail(reason);
    if (const auto refused = refusedTarget(path))
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, *refused));
    const auto bank = readPatchBank(path, &reason);
    if (!bank)
        return fail(reason);
    const BankEdit edit = makeEdit(*bank, *first, arguments.at(2));
    if (edit.refusal)
        return fail(QStringLiteral("%1 was not changed: %2.").arg(path, *edit.refusal));
    QString error;
    if (!writeTextFile(path, formatPatchFile(edit.records), &error))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, error));
    print(QStringLiteral("%1: %2 (%3 changed).").arg(path, edit.what, slotsText(edit.changed)));
    return Success;
}

int renameCommand(const QCommandLineParser&, const QStringList& arguments) {
    return editCommand(
        arguments,
        [](const QStringList& bank, int slot, const QString& name) {
            return renamePatch(bank, slot, name);
        },
        false);
}

// move, swap and copy: FILE and two slots.
using TwoSlotEdit = BankEdit (*)(const QStringList& bank, int first, int second);
int twoSlotCommand(const QStringList& arguments, TwoSlotEdit makeEdit) {
    return editCommand(
        arguments,
        [makeEdit](const QStringList& bank, int first, const QString& second) {
            return makeEdit(bank, first, second.toInt());
        },
        true);
}

int moveCommand(const QCommandLineParser&, const QStringList& arguments) {
    return twoSlotCommand(arguments, movePatch);
}

int swapCommand(const QCommandLineParser&, const QStringList& arguments) {
    return twoSlotCommand(arguments, swapPatches);
}

int copyCommand(const QCommandLineParser&, const QStringList& arguments) {
    return twoSlotCommand(arguments, [](const QStringList& bank, int from, int to) {
        return pastePatch(bank, bank.at(from), to);
    });
}

// ---- history ------------------------------------------------------------------------------

// The history database, opened; says once on standard error when an unreadable one was put
// aside. Nothing, after a reason on standard error, when history is off.
std::unique_ptr<HistoryStore> openHistory() {
    auto store = std::make_unique<HistoryStore>();
    QString notice;
    const bool open = store->open(HistoryStore::defaultPath(), &notice);
    if (!notice.isEmpty())
        say(QStringLiteral("kvtool: ") + oneLine(notice));
    return open ? std::move(store) : nullptr;
}

QString summaryLine(const SnapshotSummary& s) {
    return QStringLiteral("%1\t%2\t%3\t%4\t%5")
        .arg(s.number)
        .arg(s.at.toLocalTime().toString(Qt::ISODate), s.kind,
             s.place + (s.serial.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(s.serial)))
        .arg(counted(s.patches, QStringLiteral("patch"), QStringLiteral("patches")));
}

std::optional<qint64> snapshotNumber(const QString& text, QString* reason) {
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number <= 0) {
        *reason =
            QStringLiteral("'%1' is not a snapshot number (see 'kvtool history list')").arg(text);
        return std::nullopt;
    }
    return number;
}

int historyCommand(const QCommandLineParser& options, const QStringList& arguments) {
    const QString what = arguments.value(0);
    const QStringList rest = arguments.mid(1);
    const auto wrongCount = [&what](const QString& takes) {
        say(QStringLiteral("kvtool history %1: takes %2").arg(what, takes));
        return UsageError;
    };
    if (what == QLatin1String("path")) {
        if (!rest.isEmpty())
            return wrongCount(QStringLiteral("nothing more"));
        print(HistoryStore::defaultPath());
        return Success;
    }
    const QStringList known{QStringLiteral("list"), QStringLiteral("show"),
                            QStringLiteral("export"), QStringLiteral("search"),
                            QStringLiteral("import")};
    if (!known.contains(what)) {
        say(QStringLiteral("kvtool history: '%1' is none of list, show, export, search, import, "
                           "path")
                .arg(what));
        return UsageError;
    }
    if ((what == QLatin1String("list") && !rest.isEmpty()) ||
        (what == QLatin1String("show") && rest.size() != 1) ||
        (what == QLatin1String("export") && rest.size() != 2) ||
        (what == QLatin1String("search") && rest.size() != 1) ||
        (what == QLatin1String("import") && rest.isEmpty()))
        return wrongCount(what == QLatin1String("show")     ? QStringLiteral("a snapshot number")
                          : what == QLatin1String("export") ? QStringLiteral("N FILE")
                          : what == QLatin1String("search") ? QStringLiteral("one TEXT")
                          : what == QLatin1String("import") ? QStringLiteral("one FILE or more")
                                                            : QStringLiteral("only options"));
    const auto store = openHistory();
    if (!store)
        return Failure;
    QString reason;
    if (what == QLatin1String("list")) {
        for (const SnapshotSummary& s : store->list(options.value(QStringLiteral("pedal")),
                                                    options.value(QStringLiteral("kind"))))
            print(summaryLine(s));
        return Success;
    }
    if (what == QLatin1String("search")) {
        for (const NameHit& hit : store->search(rest.at(0)))
            print(QStringLiteral("%1\tslot %2\t%3").arg(hit.number).arg(hit.slot).arg(hit.name));
        return Success;
    }
    if (what == QLatin1String("import")) {
        int refused = 0;
        for (const QString& path : rest) {
            const auto number = store->importFile(path, &reason);
            if (!number) {
                ++refused;
                say(QStringLiteral("kvtool: ") + oneLine(reason));
                continue;
            }
            print(QStringLiteral("Imported %1 as snapshot %2.").arg(path).arg(*number));
        }
        return refused ? Failure : Success;
    }
    const auto number = snapshotNumber(rest.at(0), &reason);
    if (!number)
        return fail(reason);
    const auto snapshot = store->snapshot(*number);
    if (!snapshot)
        return fail(
            QStringLiteral("There is no snapshot %1 (see 'kvtool history list').").arg(*number));
    if (what == QLatin1String("show")) {
        print(summaryLine(snapshot->summary));
        for (int slot = 0; slot < patchCount; ++slot)
            print(QStringLiteral("%1\t%2").arg(slot).arg(patchName(snapshot->records.at(slot))));
        return Success;
    }
    if (const auto refused = refusedTarget(rest.at(1)))
        return fail(
            QStringLiteral("The patches could not be saved to %1: %2").arg(rest.at(1), *refused));
    QString error;
    if (!writeTextFile(rest.at(1), formatPatchFile(snapshot->records), &error))
        return fail(
            QStringLiteral("The patches could not be saved to %1: %2").arg(rest.at(1), error));
    print(QStringLiteral("Exported snapshot %1 to %2.").arg(*number).arg(rest.at(1)));
    return Success;
}

int flashCommand(const QCommandLineParser& options, const QStringList&) {
    FirmwarePaths paths = firmwarePathsHere();
    QString refusal;
    if (options.isSet(QStringLiteral("image"))) {
        // Checked as the window checks a chosen image: before anything runs.
        const auto image = readFirmwareImage(options.value(QStringLiteral("image")), &refusal);
        if (!image)
            return fail(refusal + QStringLiteral(" Nothing was written to the pedal."));
        paths.firmwareFile = image->path;
    }
    const QString port = options.value(portOption);
    const auto fault = firmwareRunFault(paths, port);
    const auto image = readFirmwareImage(paths.firmwareFile, &refusal);
    if (!image)
        return fail(fault.value_or(refusal));
    // A dry run runs nothing: what would stop a real one is said, not failed on.
    if (fault && !options.isSet(QStringLiteral("dry-run")))
        return fail(*fault);
    const QStringList arguments = avrdudeArguments(paths, port);
    const QString command = paths.avrdudePath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    if (options.isSet(QStringLiteral("dry-run"))) {
        print(QStringLiteral("Image: %1").arg(QDir::toNativeSeparators(image->path)));
        print(QStringLiteral("Size: %1 bytes from 0x%2")
                  .arg(image->bytes.size())
                  .arg(image->lowest, 4, 16, QLatin1Char('0')));
        print(QStringLiteral("CRC-32: %1").arg(image->crcText()));
        print(QStringLiteral("Port: %1").arg(port));
        print(QStringLiteral("Command: %1").arg(command));
        if (fault)
            say(QStringLiteral("kvtool: a real run would stop here: ") + oneLine(*fault));
        return Success;
    }
    say(QStringLiteral("Flashing %1").arg(image->identity()));
    say(QStringLiteral("Running %1").arg(command));
    // avrdude's own bars give way to kvtool's: a bar on a terminal, a line a phase in a log.
    Progress progress;
    QString phase;
    AvrdudeLimits limits;
    limits.echoProgressBars = false;
    limits.progress = [&progress, &phase](const AvrdudeProgress& p) {
        if (p.phase != phase) {
            progress.finish();
            phase = p.phase;
            if (!progress.onTerminal())
                progress.show(phase, 0, 0); // a log: the phase once
        }
        if (progress.onTerminal())
            progress.show(p.phase, p.percent, 100);
    };
    const AvrdudeOutcome outcome = runAvrdude(paths.avrdudePath, arguments, limits);
    progress.finish();
    if (outcome.succeeded()) {
        print(QStringLiteral("Firmware Successfully Updated! ") +
              avrdudeSuccessText(outcome.output, outcome.elapsedMs));
        return Success;
    }
    const QString reason = avrdudeReason(outcome);
    if (outcome.abandoned || outcome.timedOut)
        return fail((reason.isEmpty() ? QString() : reason + QLatin1Char(' ')) +
                    avrdudeFailureDetails(outcome, limits).section(QStringLiteral("\n\n"), 0, 0));
    if (outcome.status < 0)
        return fail(QStringLiteral("avrdude could not be run: %1").arg(outcome.output.trimmed()));
    return fail(QStringLiteral("The firmware update failed: avrdude returned %1.%2")
                    .arg(outcome.status)
                    .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
}

const std::vector<std::pair<QString, Command>>& commands() {
    static const std::vector<std::pair<QString, Command>> table = {
        {QStringLiteral("ports"),
         {QString(),
          QStringLiteral(
              "Lists the serial ports: device name, a tab, what the system knows of it."),
          {},
          0,
          portsCommand}},
        {QStringLiteral("identify"),
         {QStringLiteral("--port P"),
          QStringLiteral("Opens the port and waits for the pedal to say who it is."),
          {portOption},
          0,
          identifyCommand}},
        {QStringLiteral("get"),
         {QStringLiteral("--port P FILE"),
          QStringLiteral("Fetches the pedal's 128 patches into the patch file FILE. FILE is "
                         "written only when all of "
                         "them arrived."),
          {portOption},
          1,
          getCommand}},
        {QStringLiteral("send"),
         {QStringLiteral("--port P FILE [--changes-only] [--verify]"),
          QStringLiteral("Sends the 128 patches of the patch file FILE to the pedal. "
                         "--changes-only first fetches "
                         "the pedal's patches and sends only those that differ, then the closing "
                         "record; --verify "
                         "fetches them afterwards and fails naming the slots that differ."),
          {portOption,
           {QStringLiteral("changes-only"), QStringLiteral("Send only the patches that differ.")},
           {QStringLiteral("verify"), QStringLiteral("Check afterwards what the pedal holds.")}},
          1,
          sendCommand}},
        {QStringLiteral("setlist"),
         {QStringLiteral("--port P SETLIST BANK"),
          QStringLiteral("Sends the set list file SETLIST, made of the patches of the patch file "
                         "BANK, to the pedal's "
                         "patches from 65 on."),
          {portOption},
          2,
          setListCommand}},
        {QStringLiteral("dsp"),
         {QStringLiteral("--port P --mem 1|2 IMAGE"),
          QStringLiteral("Sends the DSP program IMAGE (Intel HEX) to MEM1 or MEM2. For MEM2 its "
                         "label file, the "
                         "image's name with .lbl for .hex, goes with it."),
          {portOption,
           {QStringLiteral("mem"), QStringLiteral("The program memory: 1 or 2."),
            QStringLiteral("N")}},
          1,
          dspCommand,
          [](const QCommandLineParser& p) {
              const QString mem = p.value(QStringLiteral("mem"));
              return mem == QLatin1String("1") || mem == QLatin1String("2")
                         ? QString()
                         : QStringLiteral("--mem must be 1 or 2");
          }}},
        {QStringLiteral("rename"),
         {QStringLiteral("FILE SLOT NAME"),
          QStringLiteral("Renames the patch in SLOT of the patch file FILE, as the librarian's "
                         "Rename Patch does, and writes FILE."),
          {},
          3,
          renameCommand,
          nullptr,
          QStringLiteral("argument")}},
        {QStringLiteral("move"),
         {QStringLiteral("FILE FROM TO"),
          QStringLiteral("Moves the patch in slot FROM of FILE to slot TO; the patches between "
                         "shift by one toward the gap. Each record that changes slot names its "
                         "new slot."),
          {},
          3,
          moveCommand,
          nullptr,
          QStringLiteral("argument")}},
        {QStringLiteral("swap"),
         {QStringLiteral("FILE A B"),
          QStringLiteral("Exchanges the patches in slots A and B of FILE."),
          {},
          3,
          swapCommand,
          nullptr,
          QStringLiteral("argument")}},
        {QStringLiteral("copy"),
         {QStringLiteral("FILE FROM TO"),
          QStringLiteral("Copies the patch in slot FROM of FILE over the patch in slot TO."),
          {},
          3,
          copyCommand,
          nullptr,
          QStringLiteral("argument")}},
        {QStringLiteral("history"),
         {QStringLiteral("list|show N|export N FILE|search TEXT|import FILE...|path"),
          QStringLiteral("The banks the tools have seen, kept in the history database: list "
                         "them (newest first), show one's 128 names, export one as a patch file, "
                         "find a patch name in all of them, import old patch files, or say where "
                         "the database is."),
          {{QStringLiteral("pedal"), QStringLiteral("list: only this pedal's (its serial number)."),
            QStringLiteral("SERIAL")},
           {QStringLiteral("kind"),
            QStringLiteral("list: only this kind (%1).")
                .arg(snapshotKinds().join(QStringLiteral(", "))),
            QStringLiteral("K")}},
          -1,
          historyCommand,
          nullptr,
          QStringLiteral("argument")}},
        {QStringLiteral("convert"),
         {QStringLiteral("--to-new|--to-old IN OUT"),
          QStringLiteral("Converts the patch file IN between the old and the new format into OUT."),
          {{QStringLiteral("to-new"), QStringLiteral("IN is an old-format file.")},
           {QStringLiteral("to-old"), QStringLiteral("IN is a new-format file.")}},
          2,
          convertCommand,
          [](const QCommandLineParser& p) {
              return p.isSet(QStringLiteral("to-new")) != p.isSet(QStringLiteral("to-old"))
                         ? QString()
                         : QStringLiteral("give one of --to-new and --to-old");
          }}},
        {QStringLiteral("flash"),
         {QStringLiteral("--port P [--image FILE] [--dry-run]"),
          QStringLiteral("Writes the pedal's firmware with avrdude: the firmware this installation "
                         "carries, or FILE (Intel HEX, all of it below the bootloader at 0x7800)."),
          {portOption,
           {QStringLiteral("image"), QStringLiteral("The firmware image (Intel HEX)."),
            QStringLiteral("FILE")},
           {QStringLiteral("dry-run"),
            QStringLiteral("Print the image, its size and CRC-32, the port and the avrdude "
                           "command line, and run nothing.")}},
          0,
          flashCommand}},
    };
    return table;
}

// The candidate a mistyped word most likely meant: the fewest letters to add, drop, change or
// swap with a neighbour, and at most a third of the word's length (at least 1, at most 3); none
// when nothing is that close.
QString nearest(const QString& typed, const QStringList& candidates) {
    const QString word = typed.toLower();
    const auto distance = [](const QString& a, const QString& b) {
        const auto rows = static_cast<size_t>(a.size()) + 1;
        const auto columns = static_cast<size_t>(b.size()) + 1;
        std::vector<int> d(rows * columns);
        const auto at = [&](size_t i, size_t j) -> int& { return d[i * columns + j]; };
        for (size_t i = 0; i < rows; ++i)
            at(i, 0) = static_cast<int>(i);
        for (size_t j = 0; j < columns; ++j)
            at(0, j) = static_cast<int>(j);
        for (size_t i = 1; i < rows; ++i)
            for (size_t j = 1; j < columns; ++j) {
                const bool same = a.at(i - 1) == b.at(j - 1);
                at(i, j) = std::min(
                    {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (same ? 0 : 1)});
                if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                    at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        return at(rows - 1, columns - 1);
    };
    const int limit = std::clamp(static_cast<int>(word.size()) / 3, 1, 3);
    QString best;
    int bestDistance = limit + 1;
    for (const QString& candidate : candidates) {
        const int d = distance(word, candidate);
        if (d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

QString overview() {
    QString text =
        QStringLiteral("Usage: kvtool [--trace] COMMAND [OPTIONS]\n"
                       "The Kestova pedal's transfers from the command line.\n\nCommands:\n");
    for (const auto& [name, command] : commands())
        text += QStringLiteral("  ") +
                QStringLiteral("kvtool %1 %2").arg(name, command.synopsis).trimmed() +
                QLatin1Char('\n');
    text += QStringLiteral(
        "\n'kvtool COMMAND --help' tells more of each. --trace writes the tools' trace lines to "
        "standard error.\nExit status: 0 success, 1 failure, 2 usage error, 130 stopped by "
        "Ctrl+C.");
    return text;
}

QString usage(const QString& name, const Command& command, const QCommandLineParser& parser) {
    QString text = QStringLiteral("Usage: kvtool %1 %2").arg(name, command.synopsis).trimmed() +
                   QLatin1Char('\n') + command.description + QLatin1Char('\n');
    const QString help = parser.helpText();
    const qsizetype options = help.indexOf(QStringLiteral("Options:"));
    if (options >= 0)
        text += QLatin1Char('\n') + help.mid(options).trimmed();
    return text;
}

} // namespace

int run(const QStringList& arguments) {
    QStringList args = arguments.mid(1);
    if (!args.isEmpty() && args.first() == QLatin1String("--trace")) {
        setTraceTarget(TraceTarget::StandardError);
        args.removeFirst();
    } else {
        setTraceTarget(TraceTarget::Nowhere);
    }
    if (args.isEmpty()) {
        say(overview());
        return UsageError;
    }
    const QString name = args.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        print(overview());
        return Success;
    }
    if (name == QLatin1String("--version")) {
        print(QStringLiteral("kvtool ") + suiteVersion);
        return Success;
    }
    const auto found = std::find_if(commands().cbegin(), commands().cend(),
                                    [&](const auto& c) { return c.first == name; });
    if (found == commands().cend()) {
        QStringList names;
        for (const auto& entry : commands())
            names << entry.first;
        const QString guess = nearest(name, names);
        if (guess.isEmpty())
            say(QStringLiteral("kvtool: no command '%1'\n").arg(name) + overview());
        else
            say(QStringLiteral("kvtool: no command '%1'; did you mean '%2'? 'kvtool --help' lists "
                               "the commands.")
                    .arg(name, guess));
        return UsageError;
    }
    const Command& command = found->second;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    parser.addOptions(command.options);
    QStringList parsed = args;
    parsed.first() = QStringLiteral("kvtool ") + name; // the parser takes the first as the program
    const bool ok = parser.parse(parsed);
    if (ok && parser.isSet(help)) {
        print(usage(name, command, parser));
        return Success;
    }
    QString problem = ok ? QString() : parser.errorText();
    if (!ok && !parser.unknownOptionNames().isEmpty()) {
        QStringList known;
        for (const QCommandLineOption& option : command.options + QList{help})
            for (const QString& optionName : option.names())
                if (optionName.size() > 1)
                    known << optionName;
        const QString unknown = parser.unknownOptionNames().constFirst();
        const QString guess = nearest(unknown, known);
        if (!guess.isEmpty()) {
            say(QStringLiteral("kvtool %1: unknown option '--%2'; did you mean '--%3'? 'kvtool %1 "
                               "--help' tells more.")
                    .arg(name, unknown, guess));
            return UsageError;
        }
    }
    if (problem.isEmpty() && command.positional < 0 && parser.positionalArguments().isEmpty())
        problem = QStringLiteral("%1 needs what to do").arg(name);
    if (problem.isEmpty() && command.positional >= 0 &&
        parser.positionalArguments().size() != command.positional)
        problem = command.positional == 0 ? QStringLiteral("%1 takes no file arguments").arg(name)
                                          : QStringLiteral("%1 takes %2 %3%4")
                                                .arg(name)
                                                .arg(command.positional)
                                                .arg(command.argumentWord)
                                                .arg(command.positional == 1 ? "" : "s");
    if (problem.isEmpty() && command.synopsis.contains(QLatin1String("--port")) &&
        parser.value(portOption).isEmpty())
        problem = QStringLiteral("--port is needed");
    if (problem.isEmpty() && command.check)
        problem = command.check(parser);
    if (problem.isEmpty()) {
        catchInterrupt();
        const int status = command.action(parser, parser.positionalArguments());
        closeHistory(); // while the application and its database driver are still there
        // Stopped by Ctrl+C: the summary is out; the status says how it ended, as shells expect.
        return status == Failure && interrupted() ? Interrupted : status;
    }
    say(QStringLiteral("kvtool %1: %2\n").arg(name, problem) + usage(name, command, parser));
    return UsageError;
}

} // namespace kvtool
