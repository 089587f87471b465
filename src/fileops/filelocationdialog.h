#pragma once

#include <QDialog>
#include <QHash>
#include <QMultiHash>
#include <QStringList>
#include <functional>

#include "database/types.h"

class Database;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// "Missing External Files": the user names folders in which the missing files are looked
// for, or points at a file by hand. A file found through a folder has the same name and the
// same size as its record, lies in the folder itself or else in the first subfolder of a
// depth-first walk, and no found path is given to two files. The folder added last wins;
// removing a folder takes back what it found. Nothing is written before "Ok" or "Delete
// Remaining Links"; Cancel writes nothing.
class FileLocationDialog : public QDialog
{
    Q_OBJECT
public:
    FileLocationDialog(const idList& missing, QWidget* parent);
    ~FileLocationDialog() override;

    // After "Delete Remaining Links": the files neither found nor located by hand.
    idList remainingFileIds() const;
    // The path at which each found file was found.
    QHash<id, QString> foundFilePaths() const { return foundPaths; }

    // What the buttons do once the user has chosen a folder or a file.
    void addFolder(const QString& folder);
    void locateFile(id file, const QString& path);
    // Selects the folder entry of that row (then "Remove Folder" removes it).
    void selectFolder(int row);
    QListWidget* missingFileList() const { return fileList; }
    QListWidget* folderListWidget() const { return folderList; }
    QPushButton* removeButton() const { return removeFolderButton; }

    // Whether folder holds a file (not a folder) whose name is exactly name; never for a
    // name that is not a plain file name.
    static bool folderContainsFile(const QString& name, const QString& folder);
    // Where the file of candidate (its name in a folder) lies below that folder: in the
    // first subfolder of a depth-first walk (subfolders in name order, each one's own
    // subfolders before its next sibling) that holds a file of that name which fits; empty
    // when none does. One walk of a folder serves every file looked for there, until the
    // add of a folder ends.
    QString findFileInSubfolders(const QString& candidate, const std::function<bool(const QString&)>& fits);

public slots:
    void accept() override;

private slots:
    void addFolder();
    void removeSelectedFolder();
    void onlyApplyFoundFiles();
    void locateFileFromItem(QListWidgetItem* item);
    void evaluateFolderSelection();

private:
    // The files of every subfolder of folder by name, in the search order of
    // findFileInSubfolders.
    static QHash<QString, QStringList> indexSubfolders(const QString& folder);
    void unlinkFoundFile(QListWidgetItem* item);
    bool applyFoundPaths();
    id idOf(QListWidgetItem* item) const;

    QListWidget* fileList;
    QListWidget* folderList;
    QHash<id, QListWidgetItem*> fileItems;
    QMultiHash<QListWidgetItem*, QListWidgetItem*> folderFinds;
    QHash<id, QString> foundPaths;
    QHash<id, qint64> recordedSizes;
    // The last folder whose subfolders were walked, and what the walk found.
    QString indexedFolder;
    QHash<QString, QStringList> subfolderFiles;
    QPushButton* removeFolderButton;
    bool deleteRemaining = true;
    Database* database;
};
