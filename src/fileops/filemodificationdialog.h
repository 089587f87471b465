#pragma once

#include <QDialog>
#include <QPair>
#include <QString>
#include <QVector>

#include "database/types.h"
#include "fileops/deletedfilerepresentations.h"

class Database;
class FileListTableModel;
class QCheckBox;
class QTableView;

// "File Details Updated": which changed external files had their details updated, and which
// were removed from the database because they now duplicate another file. "Don't tell me
// again" switches the notice off through "PreferencesDialog/adviseOfModifiedFiles".
//
// The updated files are shown with their stored names and folders, read a batch of files per
// statement when their rows are first shown; the notice asks the file system nothing. Their stored paths are repaired before
// the notice is made: the update of a changed file (FileWriter::updateFile, on the background
// operation thread) repairs the paths of each file first, and a file that it cannot find is
// not updated and not listed here.
class FileModificationDialog : public QDialog
{
    Q_OBJECT
public:
    FileModificationDialog(const idList& updated, const DeletedFileRepresentations& deleted, QWidget* parent);

    QTableView* updatedTable() const { return updatedFiles; }
    QTableView* deletedTable() const { return deletedFiles; }
    QCheckBox* dontTellAgain() const { return dontTellAgainBox; }

    static QString updatedFilesText(bool plural);
    // Files whose names and paths one statement reads.
    static constexpr int readBatch = 500;
    // Rows measured from the top of the updated files for the widths of their columns.
    static constexpr int widthSample = 200;
    static QString deletedFilesText(bool plural);

public slots:
    void accept() override;

private:
    // A read-only table of the files of the model, a child of the dialog.
    QTableView* setupTable(FileListTableModel* files);
    void fillUpdatedTable(FileListTableModel* files, const idList& updated);
    static void fillDeletedTable(FileListTableModel* files, const DeletedFileRepresentations& deleted);
    // The stored name and path of each file, in list order (empty for a file without a
    // record), in one statement.
    static QVector<QPair<QString, QString>> namesAndPaths(Database* db, const idList& files);

    QCheckBox* dontTellAgainBox;
    Database* database;
    QTableView* updatedFiles = nullptr;
    QTableView* deletedFiles = nullptr;
};
