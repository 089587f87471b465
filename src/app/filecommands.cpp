#include "app/filecommands.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QSortFilterProxyModel>

#include "adding/fileaddworker.h"
#include "app/mainwindow.h"
#include "app/windowdialogs.h"
#include "browsing/addtarget.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "database/databasemodificationmanager.h"
#include "fileops/filelocationdialog.h"
#include "fileops/miscoperationthread.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "files/missingfiles.h"
#include "importexport/databasecontentsselector.h"
#include "importexport/sqliteimporter.h"
#include "platform/applog.h"
#include "platform/prompter.h"
#include "tags/tagdragdrop.h"
#include "tags/tagremovaldialog.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"

// The file views show the contents model through the window's sort proxy (a Sorter).
static QAbstractProxyModel* proxyOf(ListView* view)
{
    return qobject_cast<QAbstractProxyModel*>(view->model());
}

FileCommands::FileCommands(MainWindow* window, WindowDialogs* dialogs)
    : QObject(window), window(window), dialogs(dialogs)
{
}

void FileCommands::linkTagsToFiles()
{
    const QList<File*> files = window->contentsModel()->iconMode ? window->thumbnailView()->selectedFiles()
                                                                 : window->fileListView()->selectedFiles();
    if (files.isEmpty())
        return;
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    idList fileIds;
    for (const File* file : files) {
        qCDebug(lcApp) << "\n selected file:\n" << file->id;
        fileIds << file->id;
    }
    // The link function tells the user of a failure and renews the file counts itself.
    linkAndUnlinkFiles(fileIds, window->tagView()->selectedTagIds(), idList());
    DatabaseModificationManager::instance()->updateModificationData();
}

void FileCommands::showTags()
{
    if (!sharedDatabase || !sharedDatabase->isOpen() || sharedDatabase->readOnly)
        return;
    // The list and the thumbnail view share the sort proxy and one selection model, so the
    // list view's selection is the selection of whichever view the user is in.
    const QModelIndexList indexes = proxyOf(window->fileListView())
                                        ->mapSelectionToSource(window->fileListView()->selectionModel()->selection())
                                        .indexes();
    if (indexes.isEmpty() || window->contentsModel()->tagIDsOfFiles(indexes).isEmpty())
        return;
    idList treeTags;
    if (!BrowsingTreeAdministrator::instance()->tagsInBrowsingTree(&treeTags))
        return;
    if (treeTags.isEmpty()) {
        Prompter::instance()->information(tr("Browsing Tree Tags"), tr("No node of the browsing tree shows a tag."),
                                          window);
        return;
    }
    // One index per column of a selected row: the files, not the cells, decide the wording.
    const idList files = window->contentsModel()->fileIDsFromIndexes(indexes);
    TagRemovalDialog dialog(files, treeTags);
    dialog.setWindowTitle(tr("Browsing Tree Tags"));
    dialog.setLabelText(files.size() < 2
                            ? tr("Check or uncheck boxes to link or unlink the following tags from this file:")
                            : tr("Check or uncheck boxes to link or unlink the following tags from these files:"));
    if (dialog.exec() == QDialog::Accepted)
        window->contentsModel()->refreshVisibility(files);
}

void FileCommands::addFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    // A server database whose local view is out of date reloads first (the manager warns).
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    QSettings settings;
    const QStringList paths =
        dialogs->chooseFiles(window, tr("Add Files"),
                             settings.value(QStringLiteral("MainWindow/lastFileAddDir"), QDir::homePath()).toString());
    // The files chosen are added only when the data is still as the user saw it while
    // choosing: another user's change meanwhile reloads the views (the manager tells it).
    if (!paths.isEmpty() && DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        // The worker gets what it needs of the open node by value: a reload of the tree may
        // delete the node before the worker's thread runs the call.
        TBnode* node = TBtreeModel::currentTBnode();
        const QModelIndex index = node ? QModelIndex(TBtreeModel::currentIndex) : QModelIndex();
        const bool called = QMetaObject::invokeMethod(
            window->fileAddWorker(), "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, paths),
            Q_ARG(QModelIndex, index), Q_ARG(AddTarget, AddTarget::of(node)),
            Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
        if (!called)
            qCCritical(lcApp) << "The adding worker did not take the files to add.";
        settings.setValue(QStringLiteral("MainWindow/lastFileAddDir"), QFileInfo(paths.first()).absolutePath());
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

void FileCommands::addFilesUnderCurrent(const QByteArray& uriList)
{
    qCDebug(lcApp) << "FileCommands::addFilesUnderCurrent()";
    const QString text = QString::fromUtf8(uriList);
    bool called = false;
    // A node counts only while its files are the ones shown (not after a search).
    if (TBtreeModel::currentNodeShown && TBtreeModel::currentIndex.isValid()) {
        qCDebug(lcApp) << "Adding files to index";
        called =
            QMetaObject::invokeMethod(window->fileAddWorker(), "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                      Q_ARG(AddTarget, AddTarget::of(TBtreeModel::currentTBnode())));
    } else {
        qCDebug(lcApp) << "Adding files to tags";
        called =
            QMetaObject::invokeMethod(window->fileAddWorker(), "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                      Q_ARG(idList, window->titleBar() ? window->titleBar()->required() : idList()));
    }
    if (!called)
        qCCritical(lcApp) << "The adding worker did not take the dropped files.";
}

void FileCommands::extractFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen() || !window->fileListView()->selectionModel()->hasSelection())
        return;
    QSettings settings;
    const QString folder =
        dialogs->chooseFolder(window, tr("Extract to Directory"),
                              settings.value(QStringLiteral("MainWindow/lastExtractDir"), QDir::homePath()).toString());
    if (folder.isEmpty()) {
        qCDebug(lcApp) << "Extract dir is empty.";
        return;
    }
    settings.setValue(QStringLiteral("MainWindow/lastExtractDir"), folder + QLatin1Char('/'));
    window->fileListView()->extractSelected(folder);
}

void FileCommands::locateMissingFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    const QSet<id> missing = MissingFiles::instance()->missingIDs();
    if (missing.isEmpty())
        return;
    FileLocationDialog dialog(idList(missing.begin(), missing.end()), window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const idList remaining = dialog.remainingFileIds();
    if (!remaining.isEmpty())
        window->operationThread()->deleteFiles(remaining, QStringLiteral("files"));
    window->contentsModel()->reload();
}

void FileCommands::importDatabase()
{
    runImport(false);
}

void FileCommands::importShell()
{
    runImport(true);
}

void FileCommands::runImport(bool shell)
{
    QSettings settings;
    const QString folder = settings.value(QStringLiteral("MainWindow/lastDBdir"), QDir::homePath()).toString();
    const QString path = dialogs->chooseFile(window, shell ? tr("Import Shell") : tr("Import"), folder,
                                             shell ? QStringLiteral("*.tsh") : QStringLiteral("*.tov"), false);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (!shell)
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    const DatabaseContentsChoice choice = DatabaseContentsSelector::getChoice(QFileInfo(path), window, shell);
    if (!choice.source.isFile())
        return;
    if (shell)
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    SQLiteImporter::registerWithWorker();
    if (!QMetaObject::invokeMethod(window->fileAddWorker(), shell ? "importShellDB" : "importSQLiteDB",
                                   Qt::QueuedConnection, Q_ARG(DatabaseContentsChoice, choice)))
        qCCritical(lcApp) << "The adding worker did not take the import.";
}
