/*
 * Writes the files of the open database as a CSV table and supplies steps around an export:
 * walking the requested tags and files, refusing targets that must stay, and moving a finished
 * file into place. The methods share info, the request, which must be set before they run, and
 * failure, the reason of the first error. CSV output goes to a temporary file beside the target,
 * is flushed and then renamed, so a failure on the way leaves an existing target as it was.
 */
#include "importexport/exportworker.h"
#include "importexport/importexportlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QTextCodec>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adding/stoppedexception.h"
#include "database/database.h"
#include "database/noreplacerename.h"
#include "database/opendatabasefiles.h"
#include "files/fileexportrequest.h"
#include "files/filenaming.h"
#include "importexport/exportinfo.h"
#include "importexport/exporttemporary.h"

ExportWorker::ExportWorker(Database* database, const std::atomic_bool* stopFlag)
    : database(database), stopFlag(stopFlag)
{
}

ExportWorker::~ExportWorker() = default;

// Leaves by exception, so callers must hold files and locks in objects that clean up as the stack
// unwinds. With a null flag the export cannot be stopped.
void ExportWorker::checkStop() const
{
    if (stopFlag && stopFlag->load())
        throw stoppedException();
}

void ExportWorker::fail(const QString& why)
{
    // The first reason is kept, as later failures often follow from it; each one is logged.
    if (failure.isEmpty())
        failure = why;
    qCWarning(lcImportexport).noquote() << "Export failed:" << why;
}

bool ExportWorker::run(Database* db, const QString& statement, const QVariantList& values)
{
    QSqlQuery q = db->query(statement, true, values);
    if (q.isActive() && !q.lastError().isValid())
        return true;
    fail(QStringLiteral("%1 (%2)").arg(q.lastError().text(), statement));
    return false;
}

// Tags already listed are skipped: tagIds 5 with a file tagged 5 and 7 becomes 5, 7.
void ExportWorker::appendTagsOfFiles()
{
    qCDebug(lcImportexport) << "Adding to tag list all tags of all files.";
    for (id file : info->fileIds)
        for (id tag : database->listResults(QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1;").arg(file)))
            if (!info->tagIds.contains(tag))
                info->tagIds << tag;
}

bool ExportWorker::exportEachTag()
{
    // A copy, because tagIds may grow during the export and an append could invalidate the loop;
    // tags added meanwhile are not visited here.
    const idList tags = info->tagIds;
    for (id tag : tags) {
        checkStop();
        if (!exportTag(tag))
            return false;
    }
    return true;
}

bool ExportWorker::exportEachFile()
{
    // Keeps a file listed twice from being exported twice: 4, 9, 4 exports 4 and 9.
    QSet<id> exported;
    for (id file : info->fileIds) {
        qCDebug(lcImportexport) << "exporting file " << file;
        checkStop();
        if (exported.contains(file))
            continue;
        exported.insert(file);
        if (!exportFile(file))
            return false;
    }
    return true;
}

bool ExportWorker::isOpenDatabaseFile(const QString& target, Database* database)
{
    return isFileOfDatabase(target, database);
}

bool ExportWorker::targetRefused()
{
    if (isOpenDatabaseFile(info->path, database)) {
        fail(QStringLiteral("the target %1 is the open database").arg(info->path));
        return true;
    }
    // Asked again here, where the file is written: a file that the database came to link
    // after the target was chosen stays too.
    const QString why = FileNaming::whyKept(info->path, database);
    if (why.isEmpty())
        return false;
    fail(QStringLiteral("the target %1 cannot be replaced: %2").arg(info->path, why));
    return true;
}

QString ExportWorker::temporaryPathFor(const QString& target)
{
    const QFileInfo targetInfo(target);
    const QDir folder = targetInfo.absoluteDir();
    if (target.isEmpty() || !folder.exists())
        return QString();
    // Reserve a unique name, then free it again for the writer that creates the file anew.
    QTemporaryFile reserve(folder.filePath(QStringLiteral(".%1.XXXXXX.part").arg(targetInfo.fileName())));
    if (!reserve.open())
        return QString();
    const QString name = reserve.fileName();
    reserve.close();
    reserve.remove();
    return name;
}

bool ExportWorker::flushToDisk(const QString& path)
{
    // Read access is enough for fsync and lets a folder be opened too, as replaceTarget needs.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool ExportWorker::replaceTarget(const QString& temporary, const QString& target, bool mayReplace)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    // rename() replaces an existing target atomically.
    const bool moved = mayReplace ? std::rename(from.constData(), to.constData()) == 0 : NoReplaceRename::rename(from, to);
    if (!moved)
        return false;
    flushToDisk(QFileInfo(target).absolutePath()); // the folder's entry
    return true;
}

bool ExportWorker::placeTarget(const QString& temporary)
{
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (!flushToDisk(temporary)) {
        fail(QStringLiteral("the export could not be written to disk beside %1").arg(info->path));
        return false;
    }
    if (replaceTarget(temporary, info->path, info->replaceExisting))
        return true;
    // errno comes from the failed rename: replaceTarget returns at once then, without flushing the
    // folder.
    if (errno == EEXIST)
        fail(QStringLiteral("a file named %1 appeared while the export ran; it was left as it is").arg(info->path));
    else
        fail(QStringLiteral("the export could not be moved to %1").arg(info->path));
    return false;
}

void ExportWorker::removeDatabaseFiles(const QString& path)
{
    // With an empty path the suffixes alone would name files such as -wal in the current folder.
    if (path.isEmpty())
        return;
    // A file that a database of this program has open (one opened from a left-over
    // temporary, say) is never removed.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (!OpenDatabaseFiles::contains(path + suffix))
            QFile::remove(path + suffix);
}

// ---------------------------------------------------------------- CSV

namespace {

const QString csvLineEnd = QStringLiteral("\r\n");

// Whether a spreadsheet could read a cell as a formula: it begins with =, +, - or @, or with
// a character that spreadsheets skip before a formula (TAB, CR, LF), or whitespace comes
// before such a beginning.
bool mayBeReadAsFormula(const QString& cell)
{
    if (cell.isEmpty())
        return false;
    const QChar first = cell.at(0);
    if (first == QLatin1Char('\t') || first == QLatin1Char('\r') || first == QLatin1Char('\n'))
        return true;
    // The first character that is not white space decides: "  =1" and "-5" are caught, "a=b" is
    // not, and a cell of spaces falls through to false.
    for (const QChar c : cell) {
        if (c.isSpace())
            continue;
        return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@');
    }
    return false;
}

// A quoted field: line breaks as CR LF, a cell that a spreadsheet could read as a formula
// kept as text by a leading apostrophe (judged on the cell as it is written, after the line
// breaks), and quotes doubled.
QString quoted(QString value)
{
    // CR LF is folded to LF first; otherwise the next step would turn it into CR CR LF.
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    value.replace(QLatin1Char('\n'), csvLineEnd);
    if (mayBeReadAsFormula(value))
        value.prepend(QLatin1Char('\''));
    // Doubling comes before the outer quotes are added, so those stay single: =A "b" becomes "'=A
    // ""b""".
    value.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The stored value is read as unsigned seconds since 1970 in UTC and shown in local time; null
// counts as 0.
QString csvDate(const QVariant& stored)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(stored.toUInt()), Qt::UTC).toLocalTime();
    return QLocale::system().toString(time, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
}

// The folder that holds a file: the path without its last component, "/" as separator.
QString folderOf(const QString& path)
{
    const QString clean = QDir::fromNativeSeparators(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    // /d/a.txt gives /d; /a.txt gives / instead of an empty text.
    return slash == 0 ? QStringLiteral("/") : clean.left(slash);
}

} // namespace

int ExportWorker::exportCSV()
{
    qCDebug(lcImportexport) << "ExportWorker::exportCSV()" << info->path;
    if (targetRefused())
        return OutputFailed;
    // Written beside the target and renamed into place at the end: a failure keeps the old
    // file, and a file that the user did not agree to replace is never replaced.
    ExportTemporary temporary(info->path);
    // Declared after temporary, so on an early return the file is closed before temporary's
    // destructor removes it.
    QFile file(temporary.path());
    if (temporary.path().isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        fail(QStringLiteral("cannot write %1: %2").arg(info->path, file.errorString()));
        return OutputFailed;
    }
    QTextStream out(&file);
    out.setCodec(QTextCodec::codecForLocale());
    out.setGenerateByteOrderMark(false);

    // Each row needs the same number of cells, so a first pass finds the largest tag count: files
    // with 2, 0 and 3 tags give the columns Tag1 to Tag3.
    uint tagColumns = 0;
    for (id file : info->fileIds) {
        const uint count = database->query(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=%1").arg(file))
                               .value(0)
                               .toUInt();
        tagColumns = qMax(tagColumns, count);
    }
    out << "Name,Description,Addition Date,Modification Date,Size,Storage,ID code";
    for (uint k = 1; k <= tagColumns; ++k)
        out << ",Tag" << k;
    out << csvLineEnd;

    for (id file : info->fileIds) {
        QSqlQuery row = database->query(QStringLiteral("SELECT file_name, file_description, addition_date, "
                                                       "modification_date, file_size, internal, id_code FROM files "
                                                       "WHERE file_id = %1;")
                                            .arg(file));
        // The query comes back standing on its first record, so isValid() tells whether the file
        // was found. A missing one still gets a row, of empty cells.
        const bool found = row.isValid();
        const QString name = found ? row.value(0).toString() : QString();
        const QString description = found ? row.value(1).toString() : QString();
        const QString added = found ? csvDate(row.value(2)) : QString();
        const QString modified = found ? csvDate(row.value(3)) : QString();
        const QString size = found ? QString::number(row.value(4).toLongLong()) : QString();
        const bool internal = found && row.value(5).toInt() != 0;
        const QString idCode = found ? row.value(6).toString().trimmed() : QString();
        row.finish();

        QString storage;
        if (internal) {
            storage = QStringLiteral("internal");
        } else if (found) {
            if (!database->relocateFilePaths(file))
                qCDebug(lcImportexport) << "\nexportcsv:  wrong path\n";
            storage = folderOf(database->getAbsoluteFilePath(file));
        }
        out << quoted(name) << ',' << quoted(description) << ',' << quoted(added) << ',' << quoted(modified) << ','
            << quoted(size) << ',' << quoted(storage) << ',' << quoted(idCode);

        QStringList tags;
        QSqlQuery tagRows = database->query(
            QStringLiteral("SELECT tag_name FROM file_tag NATURAL JOIN tags WHERE file_id=%1 ORDER BY tag_id").arg(file));
        if (tagRows.isValid())
            do
                tags << tagRows.value(0).toString();
            while (tagRows.next());
        tagRows.finish();
        // value() gives an empty text past the end of the list, which fills the row: 2 tags under
        // 3 columns leave the last cell empty.
        for (uint k = 0; k < tagColumns; ++k)
            out << ',' << quoted(tags.value(int(k)));
        out << csvLineEnd;
    }
    out.flush();
    // Flushing both the stream and the file brings errors such as a full disk to light before the
    // rename can replace the target.
    const bool written = out.status() == QTextStream::Ok && file.flush() && file.error() == QFileDevice::NoError;
    file.close();
    if (!written) {
        fail(QStringLiteral("writing %1 failed: %2").arg(info->path, file.errorString()));
        return WriteFailed;
    }
    if (!placeTarget(temporary.path()))
        return WriteFailed;
    // Only after the move: until then the destructor must delete the temporary file, as it does on
    // the failures above.
    temporary.keep();
    return Success;
}
