#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace kv {

struct FileFilter {
    QString label;   // "Text files"
    QString pattern; // "*.txt"
    // The extension a name without one is given: "txt" for "*.txt".
    QString suffix() const { return pattern.section(QLatin1Char('.'), -1); }
};

// The patch files, set list files and converted files the tools read and write.
inline const FileFilter textFileFilter{QStringLiteral("Text files"), QStringLiteral("*.txt")};

// Everything through which a tool speaks to the user or asks for a file. Windows take it by
// reference so tests can answer dialogs and record notices.
class Prompts {
  public:
    virtual ~Prompts() = default;
    virtual void popupInfo(const QString& text) = 0;
    virtual void popupError(const QString& text) = 0;
    // An error box with more to read behind a details button (a program's output, say).
    virtual void popupErrorDetails(const QString& text, const QString& details) {
        popupError(text + QLatin1Char('\n') + details);
    }
    // The information box, with more to read behind a details button.
    virtual void popupInfoDetails(const QString& text, const QString& details) {
        popupInfo(text + QLatin1Char('\n') + details);
    }
    // OK/Cancel question; true only for OK.
    virtual bool confirm(const QString& title, const QString& text) = 0;
    // A question answered by one of `answers` (each a button) or Cancel: the answer's index, or
    // nothing for Cancel.
    virtual std::optional<int> choose(const QString& title, const QString& text,
                                      const QStringList& answers) = 0;
    // A whole number from minimum to maximum, `value` offered; nothing when cancelled.
    virtual std::optional<int> askNumber(const QString& title, const QString& text, int value,
                                         int minimum, int maximum) = 0;
    // A slot of the bank (0 to 127), `value` offered; under the text, what `describe` says of the
    // slot typed so far, kept up as the number changes. Nothing when cancelled.
    virtual std::optional<int> askSlot(const QString& title, const QString& text, int value,
                                       const std::function<QString(int)>& describe) {
        Q_UNUSED(describe);
        return askNumber(title, text, value, 0, 127);
    }
    virtual std::optional<QString> openFileName(const QString& title, const FileFilter& filter) = 0;
    // The save dialog has no title of its own. Returns the name as the user gave it.
    virtual std::optional<QString> saveFileName(const FileFilter& filter) = 0;
    // The save dialog with a file name filled in for the user to take or change.
    virtual std::optional<QString> saveFileNameFor(const FileFilter& filter,
                                                   const QString& suggestedName) {
        Q_UNUSED(suggestedName);
        return saveFileName(filter);
    }
    // A line of text, `value` offered; nothing when cancelled.
    virtual std::optional<QString> askText(const QString& title, const QString& text,
                                           const QString& value) {
        Q_UNUSED(title);
        Q_UNUSED(text);
        Q_UNUSED(value);
        return std::nullopt;
    }

    // The window the boxes and dialogs open over; none: the tool's own.
    virtual QWidget* dialogOwner() const { return nullptr; }
    virtual void setDialogOwner(QWidget* window) { Q_UNUSED(window); }

    // The save dialog with the tools' default extension: a name without one gets ".txt".
    std::optional<QString> askSavePath(const FileFilter& filter,
                                       const QString& suggestedName = QString());
};

// While it lives, the boxes and dialogs open over `window`: a second window's actions (the
// History window's) ask over it, so the tool's main window does not rise above it.
class DialogsOwnedBy {
  public:
    DialogsOwnedBy(Prompts& prompts, QWidget* window)
        : prompts_(prompts), was_(prompts.dialogOwner()) {
        prompts_.setDialogOwner(window);
    }
    ~DialogsOwnedBy() { prompts_.setDialogOwner(was_); }
    DialogsOwnedBy(const DialogsOwnedBy&) = delete;
    DialogsOwnedBy& operator=(const DialogsOwnedBy&) = delete;

  private:
    Prompts& prompts_;
    QWidget* was_;
};

// The open dialog for a handler: traces "User cancelled" or the chosen path, then reads the file's
// first maxLines lines, all its format can use (telling the user when it cannot). Nothing when
// cancelled or unreadable.
// With `chosen`, the path is put there too.
std::optional<QStringList> openTextFile(Prompts& prompts, const QString& title,
                                        const FileFilter& filter, int maxLines,
                                        QString* chosen = nullptr);
// The save dialog for a handler: traces "User cancelled" or the chosen path. With
// `suggestedName`, the dialog offers that name.
std::optional<QString> chooseSaveFile(Prompts& prompts, const FileFilter& filter,
                                      const QString& suggestedName = QString());

// Reads a text file for a handler; on failure tells the user which file could not be read and why.
std::optional<QStringList> readTextFileOrTell(Prompts& prompts, const QString& path, int maxLines);
// Writes a text file atomically; on failure tells the user, naming what was being saved, and the
// file that was there stays as it was.
bool writeTextFileOrTell(Prompts& prompts, const QString& path, const QString& text,
                         const QString& what);

// Appends the default suffix when the file name has no extension at all.
QString withDefaultSuffix(const QString& path, const QString& suffix);

// The real thing: modal boxes and file dialogs over the given window.
class WidgetPrompts : public Prompts {
  public:
    explicit WidgetPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    // The system's own file dialogs where it has them (the default), or the toolkit's everywhere.
    void setNativeDialogs(bool native) { nativeDialogs_ = native; }

    void popupInfo(const QString& text) override;
    void popupError(const QString& text) override;
    void popupErrorDetails(const QString& text, const QString& details) override;
    void popupInfoDetails(const QString& text, const QString& details) override;
    bool confirm(const QString& title, const QString& text) override;
    std::optional<int> choose(const QString& title, const QString& text,
                              const QStringList& answers) override;
    std::optional<int> askNumber(const QString& title, const QString& text, int value, int minimum,
                                 int maximum) override;
    std::optional<int> askSlot(const QString& title, const QString& text, int value,
                               const std::function<QString(int)>& describe) override;
    std::optional<QString> openFileName(const QString& title, const FileFilter& filter) override;
    std::optional<QString> saveFileName(const FileFilter& filter) override;
    std::optional<QString> saveFileNameFor(const FileFilter& filter,
                                           const QString& suggestedName) override;
    std::optional<QString> askText(const QString& title, const QString& text,
                                   const QString& value) override;
    QWidget* dialogOwner() const override { return parent_; }
    void setDialogOwner(QWidget* window) override { parent_ = window; }

  private:
    QWidget* parent_;
    bool nativeDialogs_ = true;
};

} // namespace kv
