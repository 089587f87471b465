#pragma once

#include <QDialog>
#include <QHash>
#include <QMultiHash>
#include <QStringList>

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

public slots:
    void accept() override;

private slots:
    void addFolder();
    void removeSelectedFolder();
    void onlyApplyFoundFiles();
    void locateFileFromItem(QListWidgetItem* item);
    void evaluateFolderSelection();

private:
    // Every file below the folder by name, in search order: the folder's own files first,
    // then each subfolder depth first (in name order).
    static QHash<QString, QStringList> indexFolder(const QString& folder);
    void unlinkFoundFile(QListWidgetItem* item);
    bool applyFoundPaths();
    id idOf(QListWidgetItem* item) const;

    QListWidget* fileList;
    QListWidget* folderList;
    QHash<id, QListWidgetItem*> fileItems;
    QMultiHash<QListWidgetItem*, QListWidgetItem*> folderFinds;
    QHash<id, QString> foundPaths;
    QHash<id, qint64> recordedSizes;
    QPushButton* removeFolderButton;
    bool deleteRemaining = true;
    Database* database;
};
