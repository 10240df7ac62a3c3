// kvtool's commands on patch files: the edits the librarian makes, and conversion.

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

// Runs read, convert, pad and write in that order, and each failure returns through fail() with
// Failure. OUT is written last, so an unreadable or refused IN leaves an existing OUT as it was.
int convertCommand(const QCommandLineParser& options, const QStringList& files) {
    // Looking at one option is enough: the table's check lets the command run only when exactly
    // one of the two is set, so false here means --to-old.
    const bool toNew = options.isSet(QStringLiteral("to-new"));
    // Compared before anything is read, because writing OUT would otherwise replace the very file
    // being converted.
    if (isSameFile(files.at(0), files.at(1)))
        return fail(sameFileText(files.at(1)));
    QString error;
    // The line limit follows the format of IN, not of OUT: --to-new reads an old-format file.
    const auto lines =
        readTextLines(files.at(0), &error, toNew ? oldFormatFileLines : patchFileLines);
    if (!lines)
        return fail(QStringLiteral("%1 could not be read: %2").arg(files.at(0), error));
    const Conversion c = toNew ? convertOldToNew(*lines) : convertNewToOld(*lines);
    if (c.status != Conversion::Status::Ok)
        return fail(QStringLiteral("%1: %2").arg(files.at(0), refusalText(c)));
    // The output covers every slot even when fewer patches were converted. With 3 outputs, indexes
    // 0 to 2 are overwritten below and the rest keep the placeholder. The conversion must not give
    // more than patchCount outputs, since the loop indexes slotLines without a check.
    QStringList slotLines(patchCount, placeholderRecord);
    for (int k = 0; k < c.outputs.size(); ++k)
        slotLines[k] = c.outputs.at(k);
    if (!writeTextFile(files.at(1), formatConvertedFile(slotLines, toNew), &error))
        return fail(QStringLiteral("The converted patches could not be saved to %1: %2")
                        .arg(files.at(1), error));
    // Counts the converted patches, not the placeholders that fill up the file.
    print(QStringLiteral("Converted %1 into %2.")
              .arg(counted(c.outputs.size(), QStringLiteral("patch"), QStringLiteral("patches")),
                   files.at(1)));
    return Success;
}

// Why a slot number as typed is none; "" when it is one.
QString slotProblem(const QString& text) {
    // Text that does not parse and a number out of range get the same answer. A typed "-1" comes
    // this far because run() shields negative numbers from the option parser, and it is refused
    // here as a slot.
    const auto slot = parseWholeNumber(text);
    if (slot && *slot >= 0 && *slot <= maxPatch)
        return QString();
    return QStringLiteral("'%1' is not a slot: slots run from 0 to %2").arg(text).arg(maxPatch);
}

// The slots an edit is given, after FILE: a usage error, found before the file is read.
std::function<QString(const QStringList&)> slotArguments(int count) {
    // count is captured by value because the returned function is kept in the command table and
    // called long after this one has returned.
    return [count](const QStringList& arguments) {
        // Index 0 is FILE, so slots start at 1: a count of 2 checks arguments 1 and 2. at(i) stays
        // in range because argumentProblem compares the number of arguments with the command's
        // positional count before it calls this.
        for (int i = 1; i <= count; ++i)
            if (QString problem = slotProblem(arguments.at(i)); !problem.isEmpty())
                return problem;
        return QString();
    };
}

// A slot argument that the command's check has passed.
int slotOf(const QString& text) {
    // The fallback 0 is a real slot, so text that skipped slotProblem would quietly edit slot 0.
    // Each argument passed here must be covered by the count given to slotArguments.
    return parseWholeNumber(text).value_or(0);
}

// Loads FILE as Load from Disk does, makes the edit, and writes the bank back as Save to Disk
// does, in one atomic step; what the editor refuses changes nothing.
int editCommand(const QStringList& arguments,
                const std::function<BankEdit(const QStringList&, int, const QString&)>& makeEdit) {
    const QString path = arguments.at(0);
    if (const auto refused = refusedTarget(path))
        return fail(QStringLiteral("%1 cannot be written: %2").arg(path, *refused));
    // The edit replaces the file with a new one: another name of the old file would go on
    // showing the old bank, parted from this one without a word.
    if (const int names = platform::fileNameCount(path); names > 1)
        return fail(QStringLiteral("%1 was not changed: it is one of %2 names (hard links) of "
                                   "one file, and the edited file would no longer be the others. "
                                   "Edit a copy, or remove the other names first.")
                        .arg(path)
                        .arg(names));
    QString reason;
    // The reason comes back as a whole message, so it is passed on without the path being added.
    const auto bank = readPatchBank(path, &reason);
    if (!bank)
        return fail(reason);
    // The third argument goes on as typed because its meaning depends on the edit: a name for
    // rename, a second slot for the others. The edit works on records in memory, so a refusal
    // returns before the file is touched.
    const BankEdit edit = makeEdit(*bank, slotOf(arguments.at(1)), arguments.at(2));
    if (edit.refusal)
        return fail(QStringLiteral("%1 was not changed: %2.").arg(path, *edit.refusal));
    QString error;
    // lineEndOf(path) is evaluated before writeTextFile starts, so it still sees the file as it
    // was before the edit.
    if (!writeTextFile(path, formatPatchFile(edit.records), lineEndOf(path), &error))
        return fail(QStringLiteral("The patches could not be saved to %1: %2").arg(path, error));
    print(QStringLiteral("%1: %2 (%3 changed).").arg(path, edit.what, slotsText(edit.changed)));
    return Success;
}

int renameCommand(const QCommandLineParser&, const QStringList& arguments) {
    return editCommand(arguments, [](const QStringList& bank, int slot, const QString& name) {
        return renamePatch(bank, slot, name);
    });
}

// move, swap and copy: FILE and two slots.
using TwoSlotEdit = BankEdit (*)(const QStringList& bank, int first, int second);
// Adapts an edit of two slot numbers to editCommand, which parses only the first. The lambda holds
// a copy of the function pointer.
int twoSlotCommand(const QStringList& arguments, TwoSlotEdit makeEdit) {
    return editCommand(arguments,
                       [makeEdit](const QStringList& bank, int first, const QString& second) {
                           // Slot text is turned into a number only here; slotArguments(2) in the
                           // table has already checked it.
                           return makeEdit(bank, first, slotOf(second));
                       });
}

int moveCommand(const QCommandLineParser&, const QStringList& arguments) {
    return twoSlotCommand(arguments, movePatch);
}

int swapCommand(const QCommandLineParser&, const QStringList& arguments) {
    return twoSlotCommand(arguments, swapPatches);
}

int copyCommand(const QCommandLineParser&, const QStringList& arguments) {
    // pastePatch takes a record rather than a source slot, so the record is looked up first. The
    // lambda must stay without captures, or it would not convert to the TwoSlotEdit function
    // pointer.
    return twoSlotCommand(arguments, [](const QStringList& bank, int from, int to) {
        return pastePatch(bank, bank.at(from), to);
    });
}

} // namespace

// The librarian's edits of a bank, on a patch file.
CommandTable editCommands() {
    // Each entry takes exactly 3 arguments, which the handlers rely on when they index up to 2.
    // Rename checks one slot, as its third argument is free text; the others check two.
    return {
        {QStringLiteral("rename"),
         {QStringLiteral("FILE SLOT NAME"),
          QStringLiteral("Renames the patch in SLOT of the patch file FILE, as the librarian's "
                         "Rename Patch does, and writes FILE."),
          {},
          3,
          renameCommand,
          nullptr,
          QStringLiteral("argument"),
          slotArguments(1)}},
        {QStringLiteral("move"),
         {QStringLiteral("FILE FROM TO"),
          QStringLiteral("Moves the patch in slot FROM of FILE to slot TO; the patches between "
                         "shift by one toward the gap. Each record that changes slot names its "
                         "new slot."),
          {},
          3,
          moveCommand,
          nullptr,
          QStringLiteral("argument"),
          slotArguments(2)}},
        {QStringLiteral("swap"),
         {QStringLiteral("FILE A B"),
          QStringLiteral("Exchanges the patches in slots A and B of FILE."),
          {},
          3,
          swapCommand,
          nullptr,
          QStringLiteral("argument"),
          slotArguments(2)}},
        {QStringLiteral("copy"),
         {QStringLiteral("FILE FROM TO"),
          QStringLiteral("Copies the patch in slot FROM of FILE over the patch in slot TO."),
          {},
          3,
          copyCommand,
          nullptr,
          QStringLiteral("argument"),
          slotArguments(2)}},
    };
}

// Between the old and the new patch file format.
CommandTable conversionCommands() {
    return {
        {QStringLiteral("convert"),
         {QStringLiteral("--to-new|--to-old IN OUT"),
          QStringLiteral("Converts the patch file IN between the old and the new format into OUT."),
          {{QStringLiteral("to-new"), QStringLiteral("IN is an old-format file.")},
           {QStringLiteral("to-old"), QStringLiteral("IN is a new-format file.")}},
          2,
          convertCommand,
          [](const QCommandLineParser& p) {
              // Unequal means exactly one is set: both given, or neither, is a usage error found
              // before any file is opened.
              return p.isSet(QStringLiteral("to-new")) != p.isSet(QStringLiteral("to-old"))
                         ? QString()
                         : QStringLiteral("give one of --to-new and --to-old");
          }}},
    };
}

} // namespace kv::tool
