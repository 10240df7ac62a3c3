/*
 * Converts patch files between the old and the new format, from two buttons in a small window.
 * Each handler asks for a file, has its lines checked and converted, copies the resulting records
 * into sourceList and hands over to savePatches, which asks for a target and writes the table. A
 * cancelled open dialog or a refused conversion ends the handler before sourceList is touched. The
 * path that was opened stays in sourcePath_, which savePatches compares with the target, so the
 * open step has to come first.
 */
#include "converter/converter_window.h"

#include "core/patch_conversion.h"

#include "core/guard.h"
#include "core/patch_file.h"
#include "core/patch_record.h"
#include "core/text_file.h"
#include "core/trace.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace kv {

// sourceList gets its full length here, because storeConverted assigns by index and never adds
// rows.
ConverterWindow::ConverterWindow(Prompts& prompts, QWidget* parent)
    : QWidget(parent), sourceList(patchCount, placeholderRecord), prompts_(prompts) {
    const Fonts fonts = Fonts::make();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 0);

    heading = new QLabel(QStringLiteral("Kestova File Converter Version ") + version, this);
    heading->setFont(fonts.helv12);
    heading->setContentsMargins(5, 5, 5, 5);
    grid->addWidget(heading, 0, 0, 1, 2, Qt::AlignTop | Qt::AlignHCenter);

    oldToNewButton =
        makeColouredButton(QStringLiteral("Old > New"), QStringLiteral("YELLOW"), 2, this);
    newToOldButton =
        makeColouredButton(QStringLiteral("New > Old"), QStringLiteral("YELLOW"), 2, this);
    // The main grid has no margins or spacing, so each button sits in a small widget of its own
    // that supplies 5 pixels on every side.
    auto cell = [this](QPushButton* button) {
        auto* w = new QWidget(this);
        auto* l = new QGridLayout(w);
        l->setContentsMargins(5, 5, 5, 5);
        l->addWidget(button);
        return w;
    };
    grid->addWidget(cell(oldToNewButton), 1, 0, Qt::AlignLeft);
    grid->addWidget(cell(newToOldButton), 1, 1, Qt::AlignCenter);

    connectGuarded(oldToNewButton, &QPushButton::clicked, this, "ConvertOldToNew",
                   [this] { ConvertOldToNew(); });
    connectGuarded(newToOldButton, &QPushButton::clicked, this, "ConvertNewToOld",
                   [this] { ConvertNewToOld(); });

    // This comes last: without a fixed size, setupToolWindow measures the layout, which must
    // already hold the heading and both buttons.
    setupToolWindow(this, QStringLiteral("Kestova Patch File Converter Version ") + version);
}

// Overwrites sourceList from its first row, one row for each output. The conversion must bring an
// original for each output and no more outputs than sourceList has rows.
void ConverterWindow::storeConverted(const Conversion& c) {
    for (int k = 0; k < c.outputs.size(); ++k) {
        trace(QStringLiteral("Original Patch line: ") + c.originals.at(k));
        sourceList[k] = c.outputs.at(k);
        trace(QStringLiteral("New patch line: ") + c.outputs.at(k));
    }
}

void ConverterWindow::ConvertNewToOld() {
    trace(QStringLiteral("Convert 'New > Old' patches button was clicked"));
    const auto lines =
        openTextFile(prompts_, QStringLiteral("Select a 'New Format' Patch file to convert"),
                     textFileFilter, patchFileLines, &sourcePath_);
    if (!lines)
        return;
    const Conversion c = convertNewToOld(*lines);
    // An empty file has no first line to trace, but it is still converted, and the status decides
    // what the user is told.
    if (!lines->isEmpty())
        trace(c.firstLine);
    // A wrong ID is told to the user before any count or error is traced; the other refusals are
    // handled below.
    if (c.status == Conversion::Status::WrongId) {
        prompts_.popupError(refusalText(c));
        return;
    }
    if (c.count)
        trace(QStringLiteral("There are %1 lines").arg(*c.count));
    if (c.status != Conversion::Status::Ok) {
        traceError(c.error);
        prompts_.popupError(refusalText(c));
        return;
    }
    storeConverted(c);
    // False asks for the old format, the one these records were just converted to.
    savePatches(false);
}

void ConverterWindow::ConvertOldToNew() {
    trace(QStringLiteral("Convert 'Old > New' patches button was clicked"));
    const auto lines =
        openTextFile(prompts_, QStringLiteral("Select an 'Old Format' Patch file to convert"),
                     textFileFilter, oldFormatFileLines, &sourcePath_);
    if (!lines)
        return;
    const Conversion c = convertOldToNew(*lines);
    if (c.count)
        trace(QStringLiteral("There are %1 entries in the file").arg(*c.count));
    if (c.status != Conversion::Status::Ok) {
        traceError(c.error);
        prompts_.popupError(refusalText(c));
        return;
    }
    storeConverted(c);
    savePatches(true);
}

void ConverterWindow::savePatches(bool NewFormat) {
    trace(QStringLiteral("Save Patches to Computer"));
    // An empty path means the dialog was cancelled, which also ends the loop below.
    auto path = chooseSaveFile(prompts_, textFileFilter);
    // Saving over the file just converted would leave the user with neither format of it: they
    // are told, and asked again, until they choose another name or cancel.
    while (path && isSameFile(*path, sourcePath_)) {
        traceError(QStringLiteral("Refused to save over the file being converted"));
        prompts_.popupError(sameFileText(*path));
        path = chooseSaveFile(prompts_, textFileFilter);
    }
    // Cancelled in the first dialog or a repeated one: sourceList keeps the converted records, but
    // no file is written.
    if (!path)
        return;
    // The converter has no status row: the notice is where the user sees the save succeed.
    if (writeTextFileOrTell(prompts_, *path, formatConvertedFile(sourceList, NewFormat),
                            QStringLiteral("The converted patches")))
        prompts_.popupInfo(
            QStringLiteral("Saved the converted patches to %1, in the %2 format.")
                .arg(*path, NewFormat ? QStringLiteral("new") : QStringLiteral("old")));
}

} // namespace kv
