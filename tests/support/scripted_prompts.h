#pragma once

#include "prompts.h"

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
    QList<bool> confirmAnswers;                 // next answers; none left: Cancel
    QStringList fileAnswers;                    // next answers; "" or none left: cancelled
    QStringList dialogTitles;                   // titles of the open dialogs asked, "" for save

    void popupInfo(const QString& text) override { notices.append({QStringLiteral("Information"), text, {}}); }
    void popupError(const QString& text) override { notices.append({QStringLiteral("Error"), text, {}}); }
    void popupErrorDetails(const QString& text, const QString& details) override
    {
        notices.append({QStringLiteral("Error"), text, details});
    }
    bool confirm(const QString& title, const QString& text) override
    {
        notices.append({title, text, {}});
        return confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
    }
    std::optional<QString> openFileName(const QString& title, const kv::FileFilter&) override
    {
        dialogTitles.append(title);
        return nextFile();
    }
    std::optional<QString> saveFileName(const kv::FileFilter&) override
    {
        dialogTitles.append(QString());
        return nextFile();
    }
    std::optional<QString> nextFile()
    {
        const QString answer = fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
        return answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
    }

    QString lastText() const { return notices.isEmpty() ? QString() : notices.constLast().text; }
};
