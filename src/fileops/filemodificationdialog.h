#pragma once

#include <QDialog>

#include "database/types.h"
#include "fileops/deletedfilerepresentations.h"

class Database;
class QCheckBox;
class QTableWidget;

// "File Details Updated": which changed external files had their details updated, and which
// were removed from the database because they now duplicate another file. "Don't tell me
// again" switches the notice off through "PreferencesDialog/adviseOfModifiedFiles".
class FileModificationDialog : public QDialog
{
    Q_OBJECT
public:
    FileModificationDialog(const idList& updated, const DeletedFileRepresentations& deleted, QWidget* parent);

    QTableWidget* updatedTable() const { return updatedFiles; }
    QTableWidget* deletedTable() const { return deletedFiles; }
    QCheckBox* dontTellAgain() const { return dontTellAgainBox; }

    static QString updatedFilesText(bool plural);
    // Files whose names and paths one statement reads.
    static constexpr int readBatch = 500;
    static QString deletedFilesText(bool plural);

public slots:
    void accept() override;

private:
    static void setupTable(QTableWidget* table);
    void fillUpdatedTable(QTableWidget* table, const idList& updated);
    static void fillDeletedTable(QTableWidget* table, const DeletedFileRepresentations& deleted);

    QCheckBox* dontTellAgainBox;
    Database* database;
    QTableWidget* updatedFiles = nullptr;
    QTableWidget* deletedFiles = nullptr;
};
