// What a run of avrdude did or why it failed, in the user's words.

#include "core/avrdude_run.h"

#include <QRegularExpression>

namespace kv {

// Tests run from top to bottom and the first that fits wins, so their order decides when one
// output holds several complaints. A new test has to stand above any broader one that would also
// match its text.
QString avrdudeReason(const QString& output) {
    // Older avrdude: "first mismatch at byte 0x0123"; newer: "device 0x6e != input 0x91 at
    // addr 0x0123".
    static const QRegularExpression mismatch(
        QStringLiteral("first mismatch at byte (0x[0-9a-fA-F]+)|!= input 0x[0-9a-fA-F]+ at addr "
                       "(0x[0-9a-fA-F]+)"));
    // The two wordings fill different groups: "first mismatch at byte 0x0123" puts the address in
    // group 1, while "!= input 0x91 at addr 0x0123" leaves group 1 empty and fills group 2.
    const QRegularExpressionMatch at = mismatch.match(output);
    if (at.hasMatch())
        return QStringLiteral("The flash does not match the image at byte %1: run the update "
                              "again and do not unplug the pedal.")
            .arg(at.captured(1).isEmpty() ? at.captured(2) : at.captured(1));
    const auto has = [&output](const char* words) {
        return output.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("verification error") || has("verification mismatch"))
        return QStringLiteral("The flash does not match the image: run the update again and do "
                              "not unplug the pedal.");
    // Naming the file is not enough: ": " or "not " must follow on the same line, as in "can't
    // open config file x: No such file or directory". Tested this early because the port test
    // further down would also take that line.
    static const QRegularExpression config(QStringLiteral("config(uration)? file[^\n]*(: |not )"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (config.match(output).hasMatch())
        return QStringLiteral("avrdude could not read its configuration file: the installation "
                              "is damaged; install the tools again.");
    // Not avrdude's "reading input file ..." as it starts: the words of a file it could not use.
    static const QRegularExpression unreadable(
        QStringLiteral("(can't|cannot|unable to) (open|read) (input )?file|file [^\n]* is not "
                       "readable|invalid [^\n]*format|"
                       "read from file [^\n]*failed"),
        QRegularExpression::CaseInsensitiveOption);
    // Must precede the port tests: "can't open input file x: Permission denied" concerns the
    // image, yet the next test would send the user to the dialout group.
    if (unreadable.match(output).hasMatch())
        return QStringLiteral("avrdude could not read the firmware image: choose the image "
                              "again, or use the bundled firmware.");
    if (has("permission denied"))
        return QStringLiteral("Permission to use the serial port was denied: join the group "
                              "that owns it (on most Linux systems \"dialout\": sudo usermod -aG "
                              "dialout $USER), log out and in again, and try again.");
    if (has("resource busy") || has("device busy"))
        return QStringLiteral("The serial port is busy: another program has it open. Close that "
                              "program and try again.");
    // A line such as "can't open device x: Permission denied" fits here too, so the denied and
    // busy ports, which need other advice, are tested first.
    if (has("no such file or directory") || has("cannot open port") || has("can't open device"))
        return QStringLiteral("The serial port could not be opened: is the pedal plugged in? "
                              "Choose its port again and try again.");
    if (has("not responding") || has("not in sync") || has("getsync") || has("stk500_recv"))
        return QStringLiteral("The pedal's bootloader did not answer on the port: check the "
                              "cable, then unplug the pedal, plug it in again and try again at "
                              "once.");
    return QString();
}

// What the output says wins. The last progress is used only when it says nothing known, the run
// was timed out and a bar was read: phase Writing and percent 46 give "at Writing 46 %".
QString avrdudeReason(const AvrdudeOutcome& outcome) {
    const QString said = avrdudeReason(outcome.output);
    if (!said.isEmpty() || !outcome.timedOut || outcome.progress.phase.isEmpty())
        return said;
    return QStringLiteral("The pedal's bootloader stopped answering while avrdude was at %1 %2 "
                          "%: unplug the pedal, plug it in again and run the update again at "
                          "once.")
        .arg(outcome.progress.phase)
        .arg(outcome.progress.percent);
}

QString avrdudeSuccessText(const QString& output, qint64 elapsedMs) {
    static const QRegularExpression verified(QStringLiteral("(\\d+) bytes of flash verified"));
    const QRegularExpressionMatch m = verified.match(output);
    // Milliseconds become seconds with one decimal: 12345 gives "12.3".
    const QString took = QString::number(static_cast<double>(elapsedMs) / 1000.0, 'f', 1);
    if (m.hasMatch())
        return QStringLiteral("%1 bytes were written and verified in %2 s.")
            .arg(m.captured(1), took);
    return QStringLiteral("avrdude reported success after %1 s; it did not say how many bytes it "
                          "verified.")
        .arg(took);
}

QString avrdudeFailureDetails(const AvrdudeOutcome& outcome, const AvrdudeLimits& limits) {
    const QString details = outcome.output.trimmed();
    if (outcome.cancelled && outcome.abandoned)
        return QStringLiteral("avrdude was cancelled, and it has still not ended %1 seconds "
                              "later.\n\n")
                   .arg(limits.killGraceMs / 1000) +
               details;
    if (outcome.cancelled)
        return QStringLiteral("avrdude was cancelled after %1 s.\n\n")
                   .arg(static_cast<double>(outcome.elapsedMs) / 1000.0, 0, 'f', 1) +
               details;
    if (outcome.abandoned)
        return QStringLiteral("avrdude was stopped after %1 seconds without finishing, and it has "
                              "still not ended %2 "
                              "seconds later. It may still hold the serial port: unplug the pedal, "
                              "plug it in again "
                              "and restart the updater before you try again.\n\n")
                   .arg(limits.timeLimitMs / 1000)
                   .arg(limits.killGraceMs / 1000) +
               details;
    if (outcome.timedOut)
        return QStringLiteral("avrdude was stopped after %1 seconds without finishing.\n\n")
                   .arg(limits.timeLimitMs / 1000) +
               details;
    return details;
}

AvrdudeStage avrdudeStage(const AvrdudeOutcome& outcome) {
    const QString& said = outcome.output;
    static const QRegularExpression verified(QStringLiteral("\\d+ bytes of flash verified"));
    if (verified.match(said).hasMatch())
        return AvrdudeStage::Verified;
    static const QRegularExpression written(QStringLiteral("\\d+ bytes of flash written"));
    if (outcome.progress.phase == QLatin1String("Verifying") || written.match(said).hasMatch())
        return AvrdudeStage::Written;
    // avrdude 7: "writing 1500 bytes flash ..."; older ones: "writing flash (1500 bytes):". An
    // erase (never asked for: the update passes -D) would have changed the flash as much.
    static const QRegularExpression writing(
        QStringLiteral("writing (flash|\\d+ bytes)|erasing chip"),
        QRegularExpression::CaseInsensitiveOption);
    if (outcome.progress.phase == QLatin1String("Writing") || writing.match(said).hasMatch())
        return AvrdudeStage::Writing;
    return AvrdudeStage::NothingWritten;
}

AvrdudeCancelReport avrdudeCancelReport(const AvrdudeOutcome& outcome,
                                        const AvrdudeLimits& limits) {
    // One that is still running may yet reach the pedal and write: nothing is certain then.
    if (outcome.abandoned)
        return {QStringLiteral("Cancelled, but avrdude has not ended %1 seconds later: it may "
                               "still hold the serial port and write to the pedal. Unplug the "
                               "pedal, plug it in again and restart the updater before you try "
                               "again.")
                    .arg(limits.killGraceMs / 1000),
                true};
    const auto at = [&outcome](const char* phase) {
        return outcome.progress.phase == QLatin1String(phase)
                   ? QStringLiteral(" (at %1 %)").arg(outcome.progress.percent)
                   : QString();
    };
    switch (avrdudeStage(outcome)) {
    case AvrdudeStage::NothingWritten:
        return {QStringLiteral("Cancelled before avrdude began writing: nothing was written to "
                               "the pedal."),
                false};
    case AvrdudeStage::Writing:
        return {QStringLiteral("Cancelled while avrdude was writing%1: the pedal's flash may be "
                               "incomplete. Run the update again, to its end, before you use the "
                               "pedal.")
                    .arg(at("Writing")),
                true};
    case AvrdudeStage::Written:
        return {QStringLiteral("Cancelled while avrdude was verifying%1: the flash was written "
                               "but not verified. Run the update again, to its end, before you "
                               "use the pedal.")
                    .arg(at("Verifying")),
                true};
    case AvrdudeStage::Verified:
        break;
    }
    return {QStringLiteral("Cancelled as avrdude was ending, after it had verified the flash: ") +
                avrdudeSuccessText(outcome.output, outcome.elapsedMs),
            false};
}

} // namespace kv
