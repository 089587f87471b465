#include "files/filenaming.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include "database/database.h"
#include "database/opendatabasefiles.h"
#include "platform/prompter.h"

QString FileNaming::uniqueFileName(const QString& name, const QDir& folder,
                                  const std::function<bool(const QString&)>& alsoTaken)
{
    auto taken = [&](const QString& candidate) {
        const QString path = folder.absoluteFilePath(candidate);
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || (alsoTaken && alsoTaken(candidate));
    };
    if (!taken(name))
        return name;
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? name : name.left(dot);
    const QString tail = dot < 0 ? QString() : name.mid(dot);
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
    if (!kept.isEmpty()) {
        // The file in the way stays: the only choices are another name or nothing.
        const QString text =
            (kind == RenameKind
                 ? QCoreApplication::translate(context, "There is already a file named %1 in folder %2, and it cannot "
                                                        "be replaced: %3. Do you instead want to rename the file to %4?")
                 : QCoreApplication::translate(context, "There is already a file named %1 in folder %2, and it cannot "
                                                        "be replaced: %3. Do you want to use the name %4?"))
                .arg(name, folder, kept, newName);
        const QStringList buttons = {QCoreApplication::translate(context, "Use New Name"),
                                     QCoreApplication::translate(context, "Cancel")};
        return Prompter::instance()->choice(QMessageBox::Question,
                                            QCoreApplication::translate(context, "File Extraction"), text, buttons, 0)
                       == 0
                   ? UseNewName
                   : Cancel;
    }
    const QString text =
        kind == RenameKind
            ? QCoreApplication::translate(context, "There is already a file named %1 in folder %2. Do you instead want "
                                                   "to rename the file to %3?")
                  .arg(name, folder, newName)
            : QCoreApplication::translate(context, "There is already a file named %1 in folder %2. Do you want to "
                                                   "replace it, or use the name %3?")
                  .arg(name, folder, newName);
    const QStringList buttons = {QCoreApplication::translate(context, "Use New Name"),
                                 QCoreApplication::translate(context, "Replace"),
                                 QCoreApplication::translate(context, "Cancel")};
    switch (Prompter::instance()->choice(QMessageBox::Question, QCoreApplication::translate(context, "File Extraction"),
                                         text, buttons, 0)) {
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
    if (path.isEmpty() || !database || !database->isOpen())
        return 0;
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    const QString canonical = info.canonicalFilePath();
    // The recorded path itself, or a recorded path of the same file name whose folder may be
    // spelt otherwise (a link to a folder, another case): those are compared on disk.
    const QString tail = QLatin1Char('/') + info.fileName();
    QSqlQuery rows = database->query(
        QStringLiteral("SELECT f.file_id, f.file_name, p.path FROM files AS f JOIN file_paths AS p ON "
                       "p.path_id=f.storage_id WHERE f.internal=0 AND f.file_id<>%1 AND (p.path=? OR p.path=? OR "
                       "lower(substr(p.path, length(p.path)-length(CAST(? AS TEXT))+1))=lower(CAST(? AS TEXT)));")
            .arg(exceptFile),
        false, {absolute, canonical.isEmpty() ? absolute : canonical, tail, tail});
    while (rows.isActive() && rows.isValid()) {
        const QString recorded = rows.value(2).toString();
        if (recorded == absolute || (!canonical.isEmpty() && recorded == canonical)
            || OpenDatabaseFiles::sameFile(recorded, path)) {
            const id found = rows.value(0).toULongLong();
            if (name)
                *name = rows.value(1).toString();
            rows.finish();
            return found;
        }
        if (!rows.next())
            break;
    }
    rows.finish();
    return 0;
}

QString FileNaming::whyKept(const QString& path, Database* database, id exceptFile)
{
    const char* context = "FileNaming";
    if (path.isEmpty())
        return QString();
    if (OpenDatabaseFiles::contains(path))
        return QCoreApplication::translate(context, "it is a file of a database that this program has open");
    QString name;
    if (linkedFileAt(path, database, exceptFile, &name) != 0)
        return QCoreApplication::translate(context, "this database links it as the file \"%1\"").arg(name);
    return QString();
}
