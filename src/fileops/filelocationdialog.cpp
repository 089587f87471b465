/*
 * Lets the user find external files that are no longer at their recorded places, and stores the
 * new ones. Folder searches in addFolder(folder) and choices by hand in locateFile() both fill
 * foundPaths; the database is changed only when applyFoundPaths() writes these pairs in one
 * transaction. A file found by a search merely has its list item hidden, so that removing the
 * folder can bring it back, while one located by hand leaves the list for good. After accept(),
 * the items still visible decide which ids remainingFileIds() hands out; the dialog deletes no
 * links itself.
 */
#include "fileops/filelocationdialog.h"
#include "fileops/fileopslog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QVBoxLayout>

#include "platform/namelistingfiledialog.h"
#include "platform/prompter.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/utilities.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/progressdialog.h"

FileLocationDialog::FileLocationDialog(const idList& missing, QWidget* parent)
    : QDialog(parent), database(sharedDatabase)
{
    setWindowTitle(tr("Missing External Files"));
    fileList = new QListWidget(this);
    for (id file : missing) {
        // A repeated id would replace its item in fileItems and leave a first list row that idOf()
        // cannot resolve.
        if (fileItems.contains(file))
            continue;
        qCDebug(lcFileops) << "Adding file item for" << file;
        auto* item = new QListWidgetItem(database->getFileName(file), fileList);
        fileItems.insert(file, item);
        // Kept for addFolder(), which accepts a file of the right name only when its size matches.
        recordedSizes.insert(file, qint64(database->getFileSize(file)));
    }
    folderList = new QListWidget(this);
    folderList->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(tr("The following files have been moved from the locations recorded in the database. "
                               "They can be located by double-clicking in the list or specifying folders to look in."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addWidget(fileList);
    auto* box = new QGroupBox(tr("Folders to Check In"), this);
    auto* boxLayout = new QVBoxLayout(box);
    auto* buttonRow = new QHBoxLayout;
    auto* addButton = new QPushButton(tr("Add Folder"), box);
    removeFolderButton = new QPushButton(tr("Remove Folder"), box);
    buttonRow->addWidget(addButton);
    buttonRow->addWidget(removeFolderButton);
    boxLayout->addLayout(buttonRow);
    boxLayout->addWidget(folderList);
    row->addWidget(box);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
    buttons->addButton(tr("Delete Remaining Links"), QDialogButtonBox::AcceptRole);
    // An ActionRole button does not emit accepted(), so this one gets its own connection and
    // stores the finds without releasing the remaining links for deletion.
    QPushButton* ok = buttons->addButton(tr("Ok"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    connect(fileList, &QListWidget::itemActivated, this, &FileLocationDialog::locateFileFromItem);
    connect(folderList, &QListWidget::itemSelectionChanged, this, &FileLocationDialog::evaluateFolderSelection);
    connect(addButton, &QPushButton::clicked, this, qOverload<>(&FileLocationDialog::addFolder));
    connect(removeFolderButton, &QPushButton::clicked, this, &FileLocationDialog::removeSelectedFolder);
    connect(ok, &QPushButton::clicked, this, &FileLocationDialog::onlyApplyFoundFiles);
    connect(buttons, &QDialogButtonBox::accepted, this, &FileLocationDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    removeFolderButton->setEnabled(false);
}

FileLocationDialog::~FileLocationDialog() = default;

// Searches the hash by value, so the cost grows with the number of files. Gives 0 for an item that
// is not in fileItems.
id FileLocationDialog::idOf(QListWidgetItem* item) const
{
    return fileItems.key(item, 0);
}

// Hidden items are found files and are left out; files located by hand are no longer in fileItems
// at all. While deleteRemaining is false the list is empty, so a caller gets nothing to delete.
idList FileLocationDialog::remainingFileIds() const
{
    idList result;
    if (!deleteRemaining)
        return result;
    for (auto it = fileItems.constBegin(); it != fileItems.constEnd(); ++it)
        if (!it.value()->isHidden())
            result << it.key();
    return result;
}

void FileLocationDialog::addFolder()
{
    QSettings settings;
    const QString start = settings.value(QStringLiteral("FileLocationDialog/lastDir"), QString()).toString();
    const QString folder = NameListingFileDialog::getExistingDirectory(this, tr("File Location"), start);
    // An empty name means the choice was cancelled; the remembered folder then stays as it was.
    if (folder.isEmpty())
        return;
    settings.setValue(QStringLiteral("FileLocationDialog/lastDir"), folder);
    addFolder(folder);
}

// The name is checked first, so one that is not a plain file name never becomes part of a path. A
// directory of the same name does not count as the file.
bool FileLocationDialog::folderContainsFile(const QString& name, const QString& folder)
{
    return ContentsModel::isPlainFileName(name) && QFileInfo(folder + QLatin1Char('/') + name).isFile();
}

// Maps each file name to the full paths under which it occurs below the folder. Files directly in
// the folder are not included; addFolder() tests those itself. One walk serves the lookups for all
// missing files.
QHash<QString, QStringList> FileLocationDialog::indexSubfolders(const QString& folder)
{
    QHash<QString, QStringList> index;
    int steps = 0;
    // A std::function rather than a plain lambda, because the walk calls itself through the
    // captured variable.
    std::function<void(const QString&)> walk = [&](const QString& path) {
        const QDir dir(path);
        // Linked folders are skipped, so a link that points back up the tree cannot make the
        // recursion endless.
        const QFileInfoList subfolders =
            dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& sub : subfolders) {
            if (++steps % 64 == 0)
                QCoreApplication::processEvents(); // keep the windows painted during long walks
            const QDir subfolder(sub.absoluteFilePath());
            const QFileInfoList files = subfolder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
            // A folder's files are added before the walk goes deeper, and folders are taken by
            // name, so the paths of one name keep a fixed order: "a/x", "a/b/x", "c/x".
            for (const QFileInfo& f : files)
                index[f.fileName()] << f.absoluteFilePath();
            walk(subfolder.absolutePath());
        }
    };
    walk(QDir(folder).absolutePath());
    return index;
}

// Looks for the candidate's file name below the candidate's folder and returns the first path that
// fits, or an empty text. The index is kept between calls, so only the first call for a folder
// walks the disk.
QString FileLocationDialog::findFileInSubfolders(const QString& candidate,
                                                 const std::function<bool(const QString&)>& fits)
{
    const int slash = candidate.lastIndexOf(QLatin1Char('/'));
    // The slash is kept in the cut: for "/x.txt" this gives "/", whereas an empty text would mean
    // the current folder.
    const QString folder = QDir(candidate.left(slash + 1)).absolutePath();
    const QString name = candidate.mid(slash + 1);
    if (!ContentsModel::isPlainFileName(name))
        return QString();
    // A null indexedFolder means there is no index; addFolder() resets it to that state after each
    // search.
    if (indexedFolder.isNull() || folder != indexedFolder) {
        subfolderFiles = indexSubfolders(folder);
        indexedFolder = folder;
    }
    for (const QString& path : subfolderFiles.value(name))
        if (fits(path))
            return path;
    return QString();
}

// Searches one folder for every file still in fileItems, including those an earlier folder already
// supplied; a new hit replaces the earlier path. Files without a hit keep what they had.
void FileLocationDialog::addFolder(const QString& folder)
{
    qCDebug(lcFileops) << "Adding folder item for" << folder;
    auto* folderItem = new QListWidgetItem(QDir::toNativeSeparators(folder), folderList);
    folderItem->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);

    auto* progress = new ProgressDialog(this);
    // close() at the end also deletes the dialog, so there is no delete here.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();

    // The reverse of foundPaths, kept in step with it below, so that two missing files of equal
    // name and size do not get the same path. If files 3 and 7 are both "a.txt" with 10 bytes, 3
    // takes "/d/a.txt" and 7 goes on to "/d/sub/a.txt".
    QHash<QString, id> claimed; // found path -> the file it was given to
    for (auto it = foundPaths.constBegin(); it != foundPaths.constEnd(); ++it)
        claimed.insert(it.value(), it.key());

    // The folder itself goes before its subfolders, which are walked once for every file.
    const QDir dir(folder);
    idList files = fileItems.keys();
    // Hash order is arbitrary; sorting lets the lowest id choose first, so the same search gives
    // the same result.
    std::sort(files.begin(), files.end());
    for (id file : files) {
        // A stored name never chooses a folder.
        const QString name = database->getFileName(file);
        if (!ContentsModel::isPlainFileName(name))
            continue;
        const qint64 size = recordedSizes.value(file, -1);
        // A found file has the recorded size and is no other file's find.
        const auto fits = [&](const QString& path) {
            // 0 stands for a path nobody has taken. A file may match its own earlier find again.
            const id owner = claimed.value(path, 0);
            return (owner == 0 || owner == file) && QFileInfo(path).size() == size;
        };
        const QString candidate = dir.absoluteFilePath(name);
        QString hit;
        // Existence is tested before the size, because a missing file reports size 0 and would fit
        // a file recorded as empty.
        if (folderContainsFile(name, folder) && fits(candidate))
            hit = candidate;
        else
            hit = findFileInSubfolders(candidate, fits);
        if (hit.isEmpty())
            continue;
        QListWidgetItem* item = fileItems.value(file);
        item->setHidden(true);
        // Remembers which folder item supplied the find, so that removeSelectedFolder() can take
        // it back.
        folderFinds.insert(folderItem, item);
        // Frees the file's earlier path for the files that follow; must come before foundPaths is
        // overwritten.
        claimed.remove(foundPaths.value(file));
        foundPaths.insert(file, hit);
        claimed.insert(hit, file);
    }
    // A later add of the same folder looks again.
    indexedFolder.clear();
    subfolderFiles.clear();
    qCDebug(lcFileops) << "\nClose\n";
    progress->close();
}

void FileLocationDialog::selectFolder(int row)
{
    if (QListWidgetItem* item = folderList->item(row))
        item->setSelected(true);
}

// Takes back the finds recorded for the selected folder: their files appear in the list again and
// lose their paths. Nothing has to be undone in the database, since finds are stored only on
// closing.
void FileLocationDialog::removeSelectedFolder()
{
    qCDebug(lcFileops) << "Remove selected folder.";
    const QList<QListWidgetItem*> selected = folderList->selectedItems();
    if (selected.isEmpty()) {
        qCDebug(lcFileops) << "No folder selected.";
        return;
    }
    QListWidgetItem* folderItem = selected.first();
    const QList<QListWidgetItem*> finds = folderFinds.values(folderItem);
    for (QListWidgetItem* item : finds)
        if (fileList->row(item) >= 0)
            unlinkFoundFile(item);
    // Dropped before the folder item is deleted, because the item's address is the key.
    folderFinds.remove(folderItem);
    // takeItem() hands ownership to the caller, hence the delete.
    delete folderList->takeItem(folderList->row(folderItem));
    evaluateFolderSelection();
}

// Makes the file count as missing again. The item must still be in fileItems, or idOf() gives 0
// and no path is removed.
void FileLocationDialog::unlinkFoundFile(QListWidgetItem* item)
{
    item->setHidden(false);
    const id file = idOf(item);
    qCDebug(lcFileops) << "Removing path linked to file" << file;
    foundPaths.remove(file);
}

void FileLocationDialog::evaluateFolderSelection()
{
    removeFolderButton->setEnabled(!folderList->selectedItems().isEmpty());
}

void FileLocationDialog::locateFileFromItem(QListWidgetItem* item)
{
    const id file = idOf(item);
    if (file == 0)
        return;
    const QString text = item->text();
    const int dot = text.lastIndexOf(QLatin1Char('.'));
    const QString all = tr("All Files (*.*)");
    // Offers files with the same last suffix first: "photo.tar.gz" gives "*.gz" followed by the
    // entry for all files. A name without a dot gets only the latter.
    const QString filter = dot >= 0 ? QStringLiteral("*") + text.mid(dot) + QStringLiteral(";;") + all : all;
    const QString start = QFileInfo(database->getAbsoluteFilePath(file)).path();
    const QString path = NameListingFileDialog::getOpenFileName(this, tr("Locate File"), start, filter);
    if (path.isEmpty())
        return;
    locateFile(file, path);
}

// Takes the user's choice without comparing name or size. The file leaves fileItems, so later
// folder searches skip it and remainingFileIds() cannot list it, while its path stays in
// foundPaths to be stored. An id that is not in the list is ignored.
void FileLocationDialog::locateFile(id file, const QString& path)
{
    QListWidgetItem* item = fileItems.value(file, nullptr);
    if (!item)
        return;
    // A path located by hand belongs to this file alone.
    for (auto it = foundPaths.begin(); it != foundPaths.end();) {
        if (it.key() != file && it.value() == path) {
            fileItems.value(it.key())->setHidden(false);
            it = foundPaths.erase(it);
        } else {
            ++it;
        }
    }
    foundPaths.insert(file, QFileInfo(path).absoluteFilePath());
    fileItems.remove(file);
    // The item is deleted next, so no folder may keep a pointer to it; removeSelectedFolder()
    // would otherwise use it afterwards.
    for (auto it = folderFinds.begin(); it != folderFinds.end();)
        it = it.value() == item ? folderFinds.erase(it) : it + 1;
    delete fileList->takeItem(fileList->row(item));
}

// Stores all found paths or none. True also when there was nothing to store, which lets accept()
// go on to release the remaining links.
bool FileLocationDialog::applyFoundPaths()
{
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    if (foundPaths.isEmpty())
        return true;
    if (!database->beginTransaction()) {
        Prompter::instance()->warning(tr("Error"), tr("The new locations could not be stored."), this);
        return false;
    }
    qCDebug(lcFileops) << "\napply\n";
    // The &= runs each update even after one has failed; a single error is enough to have the
    // whole transaction rolled back below.
    bool ok = true;
    idList ids;
    for (auto it = foundPaths.constBegin(); it != foundPaths.constEnd(); ++it) {
        const id file = it.key();
        const QString path = it.value();
        ids << file;
        // The path's row is reached through the file's storage_id. Absolute and relative path are
        // written together so that they name the same place.
        ok &= !database
                   ->query(QStringLiteral("UPDATE file_paths SET path=?, rel_path=? WHERE path_id=(SELECT storage_id "
                                          "FROM files WHERE file_id=%1);")
                               .arg(file),
                           true, {path, toDatabaseRelativePath(path)})
                   .lastError()
                   .isValid();
        // A file located by hand may have another name than the recorded one, so the stored name
        // follows the path.
        ok &= !database
                   ->query(QStringLiteral("UPDATE files SET file_name=? WHERE file_id=%1;").arg(file), true,
                           {QFileInfo(path).fileName()})
                   .lastError()
                   .isValid();
    }
    // The cache and the checker hear of the files only after the commit; a failed commit takes the
    // same way as a failed update.
    if (ok && database->commit()) {
        FileCache::instance()->markAsFound(QSet<id>(ids.begin(), ids.end()));
        // The checker is optional and may be null.
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->checkFiles(ids);
    } else {
        database->rollback();
        ok = false;
        Prompter::instance()->warning(tr("Error"), tr("The new locations could not be stored; nothing was changed."),
                                      this);
    }
    // Reached after a rollback too, but not from the early returns above, where no update was
    // tried.
    FileCache::notifyFilesModified(ids);
    DatabaseModificationManager::instance()->updateModificationData();
    return ok;
}

// Leaves the links of files still missing alone, whether or not storing worked. close() ends the
// dialog with the rejected result, unlike accept().
void FileLocationDialog::onlyApplyFoundFiles()
{
    applyFoundPaths();
    deleteRemaining = false;
    close();
}

void FileLocationDialog::accept()
{
    // When the found paths could not be stored, no link is deleted either.
    deleteRemaining = applyFoundPaths();
    // Comes after deleteRemaining is set, because receivers of the accepted() signal may already
    // ask for remainingFileIds(). The result is accepted even when storing failed; that list is
    // then empty.
    QDialog::accept();
}
