#pragma once

#include <QString>
#include <memory>

class QTemporaryFile;

// The file that an export writes before it is renamed to its target:
// ".<target's name>.XXXXXX.part" in the target's folder (with the -wal, -shm and -journal
// files SQLite may put beside it). A lock file beside it, the same name with ".lock", is held
// locked (flock) for as long as the export runs, so that a temporary file whose lock no
// running program holds is known to be left over from an export that was killed.
//
// Making one first removes such leftovers from the target's folder.
class ExportTemporary
{
public:
    explicit ExportTemporary(const QString& target);
    // Removes the temporary file unless it was kept, then lets go of its lock.
    ~ExportTemporary();
    ExportTemporary(const ExportTemporary&) = delete;
    ExportTemporary& operator=(const ExportTemporary&) = delete;

    // Where to write; empty when no temporary file could be reserved (the folder does not
    // exist or cannot be written).
    QString path() const { return databasePath; }
    // The temporary file has been renamed into place: nothing is removed but the lock file.
    void keep() { kept = true; }

    // Removes from folder the temporary files of exports that no running program holds.
    static void removeAbandoned(const QString& folder);

private:
    std::unique_ptr<QTemporaryFile> lock;
    QString databasePath;
    bool kept = false;
};
