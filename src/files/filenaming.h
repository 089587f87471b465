#pragma once

#include <QDir>
#include <QString>

// Names of files on disk: the first free name in a folder, and the question that the
// program asks when a name is taken.
class FileNaming
{
public:
    enum Answer { Cancel = 0, Replace = 1, UseNewName = 2 };
    enum Kind { ExtractKind = 1, RenameKind = 2 };

    // name itself when the folder holds no file of that name; else name with "_" and a
    // number n = 1, 2, ... before its first "." (at the end when it has none), the first
    // such name that is free.
    static QString uniqueFileName(const QString& name, const QDir& folder);

    // The question "File Extraction" with the buttons "Use New Name", "Replace" and
    // "Cancel"; kind RenameKind asks about a rename. Returns the Answer.
    static int askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName, int kind);
};
