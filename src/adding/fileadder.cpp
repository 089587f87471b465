/*
 * Holds what the concrete adders share: the texts for failed adds, the duplicates to show the
 * user, the next storage id and new id codes. Duplicates come out of the duplicate manager as
 * groups, and the subclass's presentDuplicate turns their new files into what is shown. On a local
 * database the storage id is a cached number, so getNextStorageId and storageUsedUpTo must be used
 * in turn as data is stored. The random generator behind the id codes is shared by all adders of
 * the process and guarded by one mutex.
 */
#include "adding/fileadder.h"
#include "adding/addinglog.h"

#include <QDebug>
#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>

#include "database/database.h"

#include <QCoreApplication>

namespace {
// These are untranslated sources, looked up at each call so that the current language applies. The
// placeholders are left for the caller to fill; the text for a file that could not be opened needs
// a reason as %2 besides the path.
const char* const fileAddingErrorSources[] = {
    QT_TRANSLATE_NOOP("FileAdder", "An unknown error occurred while adding the file\n%1 ."),
    QT_TRANSLATE_NOOP("FileAdder", "A memory-related error occurred while adding the file\n%1 .\nClosing any applications which "
                   "consume large amounts of memory should fix this problem."),
    QT_TRANSLATE_NOOP("FileAdder", "A database-related error occurred while adding the file %1 ."),
    QT_TRANSLATE_NOOP("FileAdder", "The file %1 could not be opened: %2."),
    QT_TRANSLATE_NOOP("FileAdder", "The operation was stopped."),
    QT_TRANSLATE_NOOP("FileAdder", "There is not enough room in the database for the file %1 .\nThe disk or the database is full."),
    QT_TRANSLATE_NOOP("FileAdder", "%1 is not a regular file (a pipe, socket or device); it was not added."),
    QT_TRANSLATE_NOOP("FileAdder", "The file %1 changed while it was being read; it was not added."),
    QT_TRANSLATE_NOOP("FileAdder", "The file %1 changed after it was checked for duplicates, and a file of the database now has its "
                   "contents; it was not added.")};
} // namespace

QString fileAddingErrorText(FileAddingResult result)
{
    // The messages stand in the order of the results, from UnknownError.
    const int index = int(result) - int(FileAddingResult::UnknownError);
    const int count = int(sizeof(fileAddingErrorSources) / sizeof(fileAddingErrorSources[0]));
    // A result outside the table gives a null string. UnknownError itself has index 0, and the
    // result three after it gets the text with the reason for a failed opening.
    if (index < 0 || index >= count)
        return QString();
    return QCoreApplication::translate("FileAdder", fileAddingErrorSources[index]);
}

namespace {
QMutex randomMutex;
// Seeded from the system's random source, so that programs that start adding at the same
// moment draw different codes.
QRandomGenerator& idCodeRandom()
{
    // Created at the first call; callers hold randomMutex, since a QRandomGenerator must not be
    // used by two threads at once.
    static QRandomGenerator generator = QRandomGenerator::securelySeeded();
    return generator;
}
} // namespace

FileAdder::FileAdder(Database* database, Stopper* stopper)
    : mDatabase(database), mDuplicateManager(database, stopper, false), mStopper(stopper)
{
}

FileAdder::~FileAdder() = default;

PresentableDuplicates FileAdder::takePresentableDuplicates()
{
    PresentableDuplicates result;
    try {
        const DuplicateGroups groups = mDuplicateManager.takeDuplicates();
        for (const DuplicateGroup& g : groups.contentGroups) {
            QList<PresentableDuplicate> files;
            for (const FileWithTags& f : g.newFiles)
                files << presentDuplicate(f.first, f.second);
            result.contentMatches << qMakePair(files, g.databaseFiles);
        }
        for (const DuplicateGroup& g : groups.nameGroups) {
            QList<PresentableDuplicate> files;
            for (const FileWithTags& f : g.newFiles)
                files << presentDuplicate(f.first, f.second);
            result.nameMatches << qMakePair(files, g.databaseFiles);
        }
        for (const ExternalContentGroup& g : groups.externalContentGroups) {
            QList<PresentableDuplicate> others;
            for (const FileWithTags& f : g.others)
                others << presentDuplicate(f.first, f.second);
            // The chosen file is presented without tags, while the others keep theirs.
            result.externalContentMatches << qMakePair(others, presentDuplicate(g.chosen, idList()));
        }
    } catch (const DuplicateManager::CriticalDMError& e) {
        qCDebug(lcAdding) << "FileAdder::takePresentableDuplicates() - caught a CriticalDMError.\n" << e.text();
        // Groups converted before the error are dropped too, so the caller gets a full result or
        // an empty one.
        return PresentableDuplicates();
    }
    return result;
}

// On a server each call asks the database for an id. Locally 0 means not read yet, and repeated
// calls return the same id until storageUsedUpTo moves it on.
quint64 FileAdder::getNextStorageId()
{
    if (mDatabase->isServer())
        return mDatabase->newStorageId();
    if (mNextStorageId == 0)
        mNextStorageId = mDatabase->newStorageId();
    return mNextStorageId;
}

// Takes the first id that is still free: if 40 was handed out and 40 to 42 were used, pass 43. A
// lower value is ignored, so the cached id never goes back.
void FileAdder::storageUsedUpTo(quint64 nextFree)
{
    if (!mDatabase->isServer() && nextFree > mNextStorageId)
        mNextStorageId = nextFree;
}

// The same seed makes the following draws repeat, for every adder in the process.
void FileAdder::seedIdCodes(quint32 seed)
{
    QMutexLocker lock(&randomMutex);
    idCodeRandom().seed(seed);
}

// Draws four letters and three digits until the database reports no file with that code. A failed
// query counts as not free and leads to another draw; a null string means that all attempts
// failed.
QString FileAdder::generateIdCode()
{
    // A database that keeps failing the check ends the redrawing after this many codes.
    constexpr int maxAttempts = 10000;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        QString code;
        {
            // The lock covers the drawing alone, so other threads need not wait for the query
            // below.
            QMutexLocker lock(&randomMutex);
            QRandomGenerator& r = idCodeRandom();
            for (int i = 0; i < 4; ++i) {
                QChar letter;
                // Redrawing leaves 20 letters, which with the eight digits makes 20^4 * 8^3 =
                // 81,920,000 codes.
                do {
                    letter = QChar('A' + int(r.generate() % 26));
                } while (QStringLiteral("AEIOUQ").contains(letter));
                code += letter;
            }
            // Remainders 0 to 7 become the digits 2 to 9, so 0 and 1 do not occur.
            for (int i = 0; i < 3; ++i)
                code += QChar('0' + 2 + int(r.generate() % 8));
        }
        QSqlQuery q = mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE id_code=?;"), true, {code});
        if (!q.lastError().isValid() && q.isValid() && q.value(0).toLongLong() == 0)
            return code;
    }
    return QString();
}

// False also covers a failed query, so it does not prove that the code is free.
bool FileAdder::idCodeTaken(const QString& code)
{
    QSqlQuery q = mDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE id_code=?;"), true, {code});
    return !q.lastError().isValid() && q.isValid() && q.value(0).toLongLong() > 0;
}
