/*
 * Finds free names for files, asks the user what to do about a name that is taken, and tells why a
 * file on disk has to stay. The text from whyKept can be passed as kept to askUserIfUserNewName,
 * which then leaves out the choice to replace. whyKept and linkedFileAt both rest on
 * LinkedFileLookup. No state is held between calls, and a free name is found but not reserved, so
 * it can be taken again before the caller uses it.
 */
#include "files/filenaming.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "database/database.h"
#include "database/linkedfilelookup.h"
#include "database/opendatabasefiles.h"
#include "files/fileslog.h"
#include "platform/prompter.h"

QString FileNaming::uniqueFileName(const QString& name, const QDir& folder,
                                  const std::function<bool(const QString&)>& alsoTaken)
{
    // QFileInfo::exists follows symbolic links and is false for one whose target is missing, yet
    // such a link still occupies the name; hence the second test.
    auto taken = [&](const QString& candidate) {
        const QString path = folder.absoluteFilePath(candidate);
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || (alsoTaken && alsoTaken(candidate));
    };
    if (!taken(name))
        return name;
    // The split is at the first dot, so "a.tar.gz" becomes "a_1.tar.gz", and ".profile", whose
    // head is empty, becomes "_1.profile".
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? name : name.left(dot);
    const QString tail = dot < 0 ? QString() : name.mid(dot);
    // There is no upper limit: the loop ends when a candidate is free, so alsoTaken has to answer
    // false at some point.
    for (int n = 1;; ++n) {
        const QString candidate = head + QLatin1Char('_') + QString::number(n) + tail;
        if (!taken(candidate))
            return candidate;
    }
}

int FileNaming::askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName, int kind,
                                     const QString& kept)
{
    const char* context = "FileNaming";
    if (kind < 0 || kind > RenameKind) {
        qCWarning(lcFiles) << "MiscOperationThread::askUserIfUserNewName() - invalid operation type";
        return Cancel;
    }
    auto tr = [context](const char* text) { return QCoreApplication::translate(context, text); };
    const bool rename = kind == RenameKind;
    if (!kept.isEmpty()) {
        // The file in the way stays: the only choices are another name or nothing.
        const QString text =
            rename ? tr("There is already a file named %1 in folder %2, and it cannot be replaced: %3. Do you "
                        "instead want to rename the file to %4?")
                         .arg(name, folder, kept, newName)
                   : tr("There is a different file already in the folder %1 with the same name as file '%2', and it "
                        "cannot be replaced: %3. Do you want to create a new file named '%4'?")
                         .arg(folder, name, kept, newName);
        return Prompter::instance()->choice(QMessageBox::NoIcon, tr("File Extraction"), text,
                                            {tr("Use New Name"), tr("Cancel")}, 0, nullptr)
                       == 0
                   ? UseNewName
                   : Cancel;
    }
    // Giving arg() every value in one call fills the places in one pass, so a file name that
    // itself contains "%1" is not substituted again.
    const QString text =
        rename ? tr("There is already a file named %1 in folder %2. Do you instead want to rename the file to %3?")
                     .arg(name, folder, newName)
               : tr("There is a different file already in the folder %1 with the same name as file '%2'. Do you "
                    "want to replace it or create a new file named '%3'?")
                     .arg(folder, name, newName);
    // The cases follow the order of the button list, so the two have to change together. A result
    // other than 0 or 1 counts as Cancel.
    switch (Prompter::instance()->choice(QMessageBox::NoIcon, tr("File Extraction"), text,
                                         {tr("Use New Name"), tr("Replace"), tr("Cancel")}, 0, nullptr)) {
    case 0:
        return UseNewName;
    case 1:
        return Replace;
    default:
        return Cancel;
    }
}

id FileNaming::linkedFileAt(const QString& path, Database* database, id exceptFile, QString* name)
{
    // The database layer looks the path up in all its spellings.
    const LinkedFileLookup::Record found = LinkedFileLookup::at(database, path, exceptFile);
    // When nothing is found, name keeps what the caller put there.
    if (found.file != 0 && name)
        *name = found.name;
    return found.file;
}

QString FileNaming::whyKept(const QString& path, Database* database, id exceptFile)
{
    const char* context = "FileNaming";
    if (path.isEmpty())
        return QString();
    if (OpenDatabaseFiles::contains(path))
        return QCoreApplication::translate(context, "it is a file of a database that this program has open");
    LinkedFileLookup::Outcome outcome = LinkedFileLookup::Outcome::Known;
    // A link that was found is reported whatever the outcome says; the outcome matters when no
    // link came back.
    const LinkedFileLookup::Record linked = LinkedFileLookup::at(database, path, exceptFile, &outcome);
    if (linked.file != 0)
        return QCoreApplication::translate(context, "this database links it as the file \"%1\"").arg(linked.name);
    // A database that cannot say yet whether it links the file keeps it: nothing is lost by
    // asking again later.
    if (outcome == LinkedFileLookup::Outcome::NotYet)
        return QCoreApplication::translate(context, "this database is still reading which files it links; try "
                                                    "again in a moment");
    // A failed lookup gives a reason too, because an empty answer would tell the caller that
    // nothing keeps the file.
    if (outcome != LinkedFileLookup::Outcome::Known)
        return QCoreApplication::translate(context, "this database could not be asked whether it links it");
    return QString();
}
