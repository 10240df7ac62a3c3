/*
 * Puts notices, questions and file choices on screen and hands the answers back. The free
 * functions know only the abstract Prompts: for a handler they chain a dialog, a trace line and
 * the file's read or write, and tell the user of a failure. WidgetPrompts answers with modal Qt
 * boxes over `parent_`, read as each one opens, so a change of owner affects the next box. An
 * empty optional means the user backed out or, from the reading functions, that the file could not
 * be read.
 */
#include "common/prompts.h"

#include "core/busy.h"
#include "core/text_file.h"
#include "core/trace.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace kv {

// Only an empty optional counts as failure; a list without lines is passed on as a result.
std::optional<QStringList> readTextFileOrTell(Prompts& prompts, const QString& path, int maxLines) {
    QString error;
    auto lines = readTextLines(path, &error, maxLines);
    if (!lines) {
        traceError(QStringLiteral("Reading %1 failed: %2").arg(path, error));
        // Both values go into one arg() call, so a "%2" inside the path is not taken for a
        // placeholder, as it would be with chained calls.
        prompts.popupError(QStringLiteral("The file %1 could not be read.\n%2").arg(path, error));
    }
    return lines;
}

std::optional<QStringList> openTextFile(Prompts& prompts, const QString& title,
                                        const FileFilter& filter, int maxLines, QString* chosen) {
    const auto path = prompts.openFileName(title, filter);
    if (!path) {
        trace(QStringLiteral("User cancelled"));
        return std::nullopt;
    }
    trace(*path);
    // Set before the read: after a failed read the caller still has the path, after a cancel
    // `chosen` is untouched.
    if (chosen)
        *chosen = *path;
    return readTextFileOrTell(prompts, *path, maxLines);
}

std::optional<QString> chooseSaveFile(Prompts& prompts, const FileFilter& filter,
                                      const QString& suggestedName) {
    const auto path = prompts.askSavePath(filter, suggestedName);
    if (!path) {
        trace(QStringLiteral("User cancelled"));
        return std::nullopt;
    }
    trace(*path);
    return path;
}

bool writeTextFileOrTell(Prompts& prompts, const QString& path, const QString& text,
                         const QString& what) {
    QString error;
    if (writeTextFile(path, text, &error))
        return true;
    traceError(QStringLiteral("Saving %1 failed: %2").arg(path, error));
    prompts.popupError(QStringLiteral("%1 could not be saved to %2.\n%3").arg(what, path, error));
    return false;
}

QString withDefaultSuffix(const QString& path, const QString& suffix) {
    // Only the file name's last dot counts: "my.dir/bank" becomes "my.dir/bank.txt", while
    // "bank.v2" stays as it is.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QLatin1Char('.') + suffix;
}

std::optional<QString> Prompts::askSavePath(const FileFilter& filter,
                                            const QString& suggestedName) {
    auto chosen =
        suggestedName.isEmpty() ? saveFileName(filter) : saveFileNameFor(filter, suggestedName);
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    // WidgetPrompts' dialog is given the suffix too; this covers other Prompts, and a name that
    // already has an extension passes unchanged.
    return withDefaultSuffix(*chosen, filter.suffix());
}

void WidgetPrompts::popupInfo(const QString& text) {
    // Reported first, because the modal call returns only once the user has closed the box.
    Busy::instance().reportPromptWhileBusy(text);
    QMessageBox::information(parent_, QStringLiteral("Information"), text);
}

void WidgetPrompts::popupError(const QString& text) {
    Busy::instance().reportPromptWhileBusy(text);
    QMessageBox::critical(parent_, QStringLiteral("Error"), text);
}

void WidgetPrompts::popupErrorDetails(const QString& text, const QString& details) {
    Busy::instance().reportPromptWhileBusy(text);
    // The static QMessageBox calls take no detailed text, so the box is built by hand.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, parent_);
    box.setDetailedText(details);
    box.exec();
}

void WidgetPrompts::popupInfoDetails(const QString& text, const QString& details) {
    Busy::instance().reportPromptWhileBusy(text);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
                    parent_);
    box.setDetailedText(details);
    box.exec();
}

std::optional<int> WidgetPrompts::askNumber(const QString& title, const QString& text, int value,
                                            int minimum, int maximum) {
    Busy::instance().reportPromptWhileBusy(text);
    bool ok = false;
    const int number = QInputDialog::getInt(parent_, title, text, value, minimum, maximum, 1, &ok);
    // Every number in the range is a valid answer, so only `ok` can tell a cancel.
    return ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<int> WidgetPrompts::askSlot(const QString& title, const QString& text, int value,
                                          const std::function<QString(int)>& describe) {
    Busy::instance().reportPromptWhileBusy(text);
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(title);
    dialog.setInputMode(QInputDialog::IntInput);
    // The spin box takes no number outside the bank as it is typed.
    dialog.setIntRange(0, 127);
    // Must follow the range: a spin box clamps its value to the range in force, and QSpinBox's
    // default ends at 99, so 110 would become 99.
    dialog.setIntValue(value);
    const auto label = [&text, &describe](int slot) {
        // An empty `describe` must not be called: std::function would throw.
        return describe ? text + QStringLiteral("\n\n") + describe(slot) : text;
    };
    // The value was set before the connection below exists, so the first label is set by hand.
    dialog.setLabelText(label(value));
    QObject::connect(&dialog, &QInputDialog::intValueChanged, &dialog,
                     [&dialog, &label](int slot) { dialog.setLabelText(label(slot)); });
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.intValue();
}

std::optional<int> WidgetPrompts::choose(const QString& title, const QString& text,
                                         const QStringList& answers) {
    Busy::instance().reportPromptWhileBusy(text);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel, parent_);
    QList<QAbstractButton*> buttons;
    for (const QString& answer : answers)
        buttons << box.addButton(answer, QMessageBox::AcceptRole);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    // Buttons stand in the order of `answers`, so the position is the answer's index: the second
    // button gives 1. Cancel is not in the list and gives -1, hence nothing.
    const auto chosen = buttons.indexOf(box.clickedButton());
    return chosen >= 0 ? std::optional<int>(static_cast<int>(chosen)) : std::nullopt;
}

bool WidgetPrompts::confirm(const QString& title, const QString& text) {
    Busy::instance().reportPromptWhileBusy(text);
    return QMessageBox::question(parent_, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

static QString filterText(const FileFilter& filter) {
    // Qt takes the pattern from the parentheses: "Text files (*.txt)".
    return QStringLiteral("%1 (%2)").arg(filter.label, filter.pattern);
}

std::optional<QString> WidgetPrompts::openFileName(const QString& title, const FileFilter& filter) {
    Busy::instance().reportPromptWhileBusy(title);
    QFileDialog dialog(parent_, title, QString(), filterText(filter));
    // Set ahead of the other properties, as Qt asks for this option.
    dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString name = dialog.selectedFiles().constFirst();
    // An empty name counts as a cancel, so callers get no empty path.
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> WidgetPrompts::saveFileName(const FileFilter& filter) {
    // The base class forwards the other way, from saveFileNameFor() to saveFileName(). Without the
    // override below, the two would call each other endlessly.
    return saveFileNameFor(filter, QString());
}

std::optional<QString> WidgetPrompts::saveFileNameFor(const FileFilter& filter,
                                                      const QString& suggestedName) {
    Busy::instance().reportPromptWhileBusy(QStringLiteral("the save dialog"));
    QFileDialog dialog(parent_);
    dialog.setOption(QFileDialog::DontUseNativeDialog, !nativeDialogs_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filterText(filter));
    dialog.setDefaultSuffix(filter.suffix());
    if (!suggestedName.isEmpty())
        dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> WidgetPrompts::askText(const QString& title, const QString& text,
                                              const QString& value) {
    Busy::instance().reportPromptWhileBusy(text);
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent_, title, text, QLineEdit::Normal, value, &ok);
    // An empty line confirmed with OK is an answer, distinct from a cancel.
    return ok ? std::optional<QString>(answer) : std::nullopt;
}

} // namespace kv
