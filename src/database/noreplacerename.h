#pragma once

#include <QByteArray>

// Gives a finished file its final name without ever replacing a file of that name: written
// files (extractions, exports) only take a name that is free. Where the file system has no
// rename that refuses an existing target, a hard link does the same; where it has neither,
// the name is looked at just before a plain rename.
class NoReplaceRename
{
public:
    // Renames from to to (both encoded file names); false with errno set on failure, EEXIST
    // when to names a file or a symbolic link already.
    static bool rename(const QByteArray& from, const QByteArray& to);
};
