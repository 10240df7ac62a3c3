#pragma once

#include "common/prompts.h"
#include "core/busy.h"

#include <QTest>

#include <QStringList>

// Answers dialogs from a script and records every notice, so tests can check exact texts.
class ScriptedPrompts : public kv::Prompts {
  public:
    struct Notice {
        QString title; // "Information", "Error" or the confirmation's title
        QString text;
        QString details; // behind the details button, when there is one
    };

    QList<Notice> notices;
    QList<bool> confirmAnswers; // next answers; none left: Cancel
    QStringList fileAnswers;    // next answers; "" or none left: cancelled
    QStringList dialogTitles;   // titles of the open dialogs asked, "" for save
    // Every prompt that came while the busy state dropped input: a real box would have waited for
    // an answer there. Checked by the destructor, so every test that uses the double checks it.
    QStringList shownWhileBusy;

    ~ScriptedPrompts() override {
        if (!shownWhileBusy.isEmpty())
            QTest::qFail(qPrintable(QStringLiteral("prompts shown while busy: ") +
                                    shownWhileBusy.join(QStringLiteral(" | "))),
                         __FILE__, __LINE__);
    }

    void popupInfo(const QString& text) override {
        note(text);
        notices.append({QStringLiteral("Information"), text, {}});
    }
    void popupError(const QString& text) override {
        note(text);
        notices.append({QStringLiteral("Error"), text, {}});
    }
    void popupInfoDetails(const QString& text, const QString& details) override {
        note(text);
        notices.append({QStringLiteral("Information"), text, details});
    }
    void popupErrorDetails(const QString& text, const QString& details) override {
        note(text);
        notices.append({QStringLiteral("Error"), text, details});
    }
    bool confirm(const QString& title, const QString& text) override {
        note(text);
        notices.append({title, text, {}});
        return confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
    }
    QList<int> choiceAnswers; // next answers (an index); none left: Cancel
    std::optional<int> choose(const QString& title, const QString& text,
                              const QStringList& answers) override {
        note(text);
        notices.append({title, text, answers.join(QStringLiteral(" | "))});
        if (choiceAnswers.isEmpty())
            return std::nullopt;
        return choiceAnswers.takeFirst();
    }
    QList<int> numberAnswers;     // next answers; none left: cancelled
    QStringList slotDescriptions; // what a slot prompt said of each answer it was given
    std::optional<int> askSlot(const QString& title, const QString& text, int value,
                               const std::function<QString(int)>& describe) override {
        const auto answer = askNumber(title, text, value, 0, 127);
        if (answer && describe)
            slotDescriptions << describe(*answer);
        return answer;
    }
    std::optional<int> askNumber(const QString& title, const QString& text, int, int minimum,
                                 int maximum) override {
        note(text);
        notices.append({title, text, {}});
        if (numberAnswers.isEmpty())
            return std::nullopt;
        return std::clamp(numberAnswers.takeFirst(), minimum, maximum);
    }
    std::optional<QString> openFileName(const QString& title, const kv::FileFilter&) override {
        note(title);
        dialogTitles.append(title);
        return nextFile();
    }
    std::optional<QString> saveFileName(const kv::FileFilter&) override {
        note(QStringLiteral("the save dialog"));
        dialogTitles.append(QString());
        return nextFile();
    }
    QStringList suggestedNames; // what each save dialog offered ("" for none)
    std::optional<QString> saveFileNameFor(const kv::FileFilter& filter,
                                           const QString& suggestedName) override {
        suggestedNames.append(suggestedName);
        return saveFileName(filter);
    }
    QStringList textAnswers; // next answers; none left: cancelled
    QStringList textOffered; // what each question offered, in order
    std::optional<QString> askText(const QString& title, const QString& text,
                                   const QString& value) override {
        textOffered << value;
        note(text);
        notices.append({title, text, {}});
        if (textAnswers.isEmpty())
            return std::nullopt;
        return textAnswers.takeFirst();
    }
    // The window each prompt opened over (nullptr: the tool's own), in order.
    QList<QWidget*> owners;
    QWidget* owner = nullptr;
    QWidget* dialogOwner() const override { return owner; }
    void setDialogOwner(QWidget* window) override { owner = window; }
    void note(const QString& prompt) {
        owners.append(owner);
        if (kv::Busy::instance().reportPromptWhileBusy(prompt))
            shownWhileBusy.append(prompt);
    }
    std::optional<QString> nextFile() {
        const QString answer = fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
        return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
    }

    QString lastText() const { return notices.isEmpty() ? QString() : notices.constLast().text; }
};
