#pragma once

#include <functional>

#include "app/windowdialogs.h"

// The window's dialogs answered by the test: each answer is set when the test needs it, and
// one that is not set answers as a cancelled dialog.
struct ScriptedDialogs : WindowDialogs {
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                          bool forSaving)>
        file;
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder)> folder;
    std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder)> files;
    std::function<DBDetails(const DBDetails& initial)> details;

    QString chooseFile(QWidget* parent, const QString& caption, const QString& start, const QString& filter,
                       bool forSaving) override
    {
        return file ? file(parent, caption, start, filter, forSaving) : QString();
    }
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& start) override
    {
        return folder ? folder(parent, caption, start) : QString();
    }
    QStringList chooseFiles(QWidget* parent, const QString& caption, const QString& start) override
    {
        return files ? files(parent, caption, start) : QStringList();
    }
    DBDetails promptForDetails(const DBDetails& initial) override
    {
        return details ? details(initial) : DBDetails();
    }
};
