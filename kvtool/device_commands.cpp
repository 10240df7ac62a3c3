// kvtool's commands about the pedal itself: its port, whether it answers, its firmware.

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
#include "core/platform/platform.h"
#include "core/port_list.h"
#include "core/set_list.h"
#include "core/text_file.h"
#include "core/trace.h"
#include "core/version.h"
#include "core/wording.h"
#include "history/history_store.h"

#include <QDir>
#include <QFileInfo>

namespace kv::tool {

namespace {

// One port a line, with a tab between name and description so that a script can split them. With
// no ports it prints nothing and still succeeds.
int portsCommand(const QCommandLineParser&, const QStringList&) {
    for (const QString& device : systemPortNames())
        print(device + QLatin1Char('\t') + describePort(device));
    return Success;
}

int identifyCommand(const QCommandLineParser& options, const QStringList&) {
    // The session lives as long as this function, so it is gone before run writes the pending
    // history.
    Session session;
    if (const auto failure = session.connect(options.value(portOption())))
        return fail(*failure);
    print(QStringLiteral("Connected"));
    return Success;
}

// avrdude run with kvtool's own progress in place of its bars: a bar on a terminal, a line a
// phase in a log; how it ended, in one line.
int runFlash(const FirmwarePaths& paths, const QStringList& arguments) {
    Progress progress;
    // The callback below holds references to this string and to progress, so both are declared
    // here, where they last for the whole of runAvrdude.
    QString phase;
    AvrdudeLimits limits;
    limits.echoProgressBars = false;
    limits.progress = [&progress, &phase](const AvrdudeProgress& p) {
        // A new phase first ends the bar of the one before, which stays on its own line. It also
        // clears what Progress remembers, so in a log the new phase's name is written.
        if (p.phase != phase) {
            progress.finish();
            phase = p.phase;
            if (!progress.onTerminal())
                progress.show(phase, 0, 0); // a log: the phase once
        }
        // Percentages go to a terminal only. In a log they would add lines within a phase, where
        // one for the phase is wanted.
        if (progress.onTerminal())
            progress.show(p.phase, p.percent, 100);
    };
    const AvrdudeOutcome outcome = runAvrdude(paths.avrdudePath, arguments, limits);
    // Ends an open bar before the outcome is printed, so the message does not run on from it.
    progress.finish();
    if (outcome.succeeded()) {
        print(QStringLiteral("Firmware Successfully Updated! ") +
              avrdudeSuccessText(outcome.output, outcome.elapsedMs));
        return Success;
    }
    const QString reason = avrdudeReason(outcome);
    // A run given up or out of time is told apart before its status is looked at. Only the first
    // paragraph of the details is used, because fail puts its text on one line.
    if (outcome.abandoned || outcome.timedOut)
        return fail((reason.isEmpty() ? QString() : reason + QLatin1Char(' ')) +
                    avrdudeFailureDetails(outcome, limits).section(QStringLiteral("\n\n"), 0, 0));
    // A negative status is reported as avrdude not having run, with the output as the reason. It
    // is tested before the general case, which would otherwise say that avrdude returned a
    // negative number.
    if (outcome.status < 0)
        return fail(QStringLiteral("avrdude could not be run: %1").arg(outcome.output.trimmed()));
    return fail(QStringLiteral("The firmware update failed: avrdude returned %1.%2")
                    .arg(outcome.status)
                    .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason));
}

// --dry-run: what a run would do, and what would stop it; nothing runs.
int dryRun(const FirmwareImage& image, const QString& port, const QString& command,
           const std::optional<QString>& fault) {
    print(QStringLiteral("Image: %1").arg(QDir::toNativeSeparators(image.path)));
    // The address is padded to four hexadecimal digits: 0 shows as 0x0000 and 512 as 0x0200.
    print(QStringLiteral("Size: %1 bytes from 0x%2")
              .arg(image.bytes.size())
              .arg(image.lowest, 4, 16, QLatin1Char('0')));
    print(QStringLiteral("CRC-32: %1").arg(image.crcText()));
    print(QStringLiteral("Port: %1").arg(port));
    print(QStringLiteral("Command: %1").arg(command));
    // The fault goes to standard error, apart from the results, and the status is still Success. A
    // script has to read the message to learn that a real run would stop.
    if (fault)
        say(QStringLiteral("kvtool: a real run would stop here: ") + oneLine(*fault));
    return Success;
}

int flashCommand(const QCommandLineParser& options, const QStringList&) {
    FirmwarePaths paths = firmwarePathsHere();
    QString refusal;
    // A chosen image is read here first so that its refusal can say nothing was written. Its path
    // then replaces the installation's own file, and the steps below are the same for both.
    if (options.isSet(QStringLiteral("image"))) {
        // Checked as the window checks a chosen image: before anything runs.
        const auto image = readFirmwareImage(options.value(QStringLiteral("image")), &refusal);
        if (!image)
            return fail(refusal + QStringLiteral(" Nothing was written to the pedal."));
        paths.firmwareFile = image->path;
    }
    const QString port = platform::canonicalPortName(options.value(portOption()));
    // Worked out before the image is read but not acted on yet: when the image cannot be read
    // either, the fault is the reason given, and a dry run still gets to report it.
    const auto fault = firmwareRunFault(paths, port);
    // Reads whichever file was settled on, so the size, CRC and identity shown belong to the path
    // handed to avrdude.
    const auto image = readFirmwareImage(paths.firmwareFile, &refusal);
    if (!image)
        return fail(fault.value_or(refusal));
    const QStringList arguments = avrdudeArguments(paths, port);
    // This joined text is for showing only. avrdude gets the arguments as a list, so a path with a
    // space in it stays one argument although it looks like two here.
    const QString command = paths.avrdudePath + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
    // A dry run runs nothing: what would stop a real one is said, not failed on.
    if (options.isSet(QStringLiteral("dry-run")))
        return dryRun(*image, port, command, fault);
    if (fault)
        return fail(*fault);
    // Said on standard error, which leaves standard output to the result.
    say(QStringLiteral("Flashing %1").arg(image->identity()));
    say(QStringLiteral("Running %1").arg(command));
    return runFlash(paths, arguments);
}

} // namespace

// The ports, and whether the pedal answers.
CommandTable deviceCommands() {
    // Both commands take 0 positional arguments, so argumentProblem turns away extra words before
    // the action runs. Naming --port in the synopsis of identify is what makes the port required
    // there; ports does without.
    return {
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
          {portOption()},
          0,
          identifyCommand}},
    };
}

// The pedal's firmware, written by avrdude.
CommandTable firmwareCommands() {
    // The value name FILE is what makes --image take a value; --dry-run has none and is a plain
    // switch. flashCommand looks both up by these names, so a change here must be made there too.
    return {
        {QStringLiteral("flash"),
         {QStringLiteral("--port P [--image FILE] [--dry-run]"),
          QStringLiteral("Writes the pedal's firmware with avrdude: the firmware this installation "
                         "carries, or FILE (Intel HEX, all of it below the bootloader at 0x7800)."),
          {portOption(),
           {QStringLiteral("image"), QStringLiteral("The firmware image (Intel HEX)."),
            QStringLiteral("FILE")},
           {QStringLiteral("dry-run"),
            QStringLiteral("Print the image, its size and CRC-32, the port and the avrdude "
                           "command line, and run nothing.")}},
          0,
          flashCommand}},
    };
}

} // namespace kv::tool
