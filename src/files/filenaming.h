#pragma once

#include <QDir>
#include <QString>
#include <functional>

#include "database/types.h"

class Database;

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
    // alsoTaken, when given, rules out names beside those of the folder's files.
    static QString uniqueFileName(const QString& name, const QDir& folder,
                                  const std::function<bool(const QString&)>& alsoTaken = {});

    // The one question about a name that is taken, "File Extraction", with the buttons "Use
    // New Name", "Replace" and "Cancel": kind 0 or ExtractKind asks about a file to be
    // written, RenameKind about a rename; any other kind asks nothing and gives Cancel.
    // Returns the Answer. With kept (why the file in the way must stay, see whyKept) the
    // question says so and offers no "Replace".
    static int askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName, int kind,
                                    const QString& kept = QString());

    // Why nothing of ours may replace, rename over, move or delete the file at path: it is a
    // file of a database that this program has open (the database, its -wal, -shm or
    // -journal, compared as files), or a file that the database links (except the linked
    // file exceptFile itself, and also where that file is missing from disk). Empty when
    // nothing keeps it.
    static QString whyKept(const QString& path, Database* database, id exceptFile = 0);
    // The linked file of the database at path, by its recorded path in any spelling, or as
    // the same file on disk that its recorded or relative path leads to (see
    // LinkedFileLookup); 0 when none is (or only exceptFile).
    static id linkedFileAt(const QString& path, Database* database, id exceptFile = 0, QString* name = nullptr);
};
