/*
 * Builds a notice with up to two tables, one for updated files and one for removed files, above a
 * checkbox and an OK button. A table is made only for a list that has entries, so either table
 * pointer may stay null. The two tables are filled differently: updated files are read from the
 * database through a callback handed to the model, while removed files are copied at once from the
 * description passed in. The checkbox takes effect only when the dialog is accepted.
 */
#include "fileops/filemodificationdialog.h"
#include "fileops/filelisttablemodel.h"
#include "fileops/fileopslog.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QSqlQuery>
#include <QTableView>
#include <QVBoxLayout>

#include "database/database.h"

FileModificationDialog::FileModificationDialog(const idList& updated, const DeletedFileRepresentations& deleted,
                                               QWidget* parent)
    : QDialog(parent), database(sharedDatabase)
{
    setWindowTitle(tr("File Details Updated"));
    auto* layout = new QVBoxLayout(this);
    if (!updated.isEmpty()) {
        auto* label = new QLabel(updatedFilesText(updated.size() > 1), this);
        label->setTextFormat(Qt::PlainText);
        auto* files = new FileListTableModel(FileListTableModel::FolderOnly, this);
        fillUpdatedTable(files, updated);
        updatedFiles = setupTable(files);
        // The widths follow the first rows, not every row: a check may report a great many
        // files at once.
        updatedFiles->horizontalHeader()->setResizeContentsPrecision(widthSample);
        // Measuring needs the cell texts, so this already makes the model read rows while the
        // dialog is being built. The precision must be set before it. The 200 sampled rows lie
        // within the first 500, the size of one read batch.
        updatedFiles->resizeColumnsToContents();
        layout->addWidget(label);
        layout->addWidget(updatedFiles);
    }
    if (!deleted.isEmpty()) {
        auto* label = new QLabel(deletedFilesText(deleted.size() > 1), this);
        label->setTextFormat(Qt::PlainText);
        auto* files = new FileListTableModel(FileListTableModel::WholePath, this);
        fillDeletedTable(files, deleted);
        deletedFiles = setupTable(files);
        layout->addWidget(label);
        layout->addWidget(deletedFiles);
    }
    dontTellAgainBox = new QCheckBox(tr("Don't tell me again"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &FileModificationDialog::accept, Qt::UniqueConnection);
    auto* row = new QHBoxLayout;
    row->addWidget(dontTellAgainBox);
    row->addWidget(buttons);
    layout->addLayout(row);
}

// The constructor asks for this text only when the list is not empty, so a false plural means
// exactly one file.
QString FileModificationDialog::updatedFilesText(bool plural)
{
    return plural ? tr("The following files have been edited or replaced.") + QLatin1Char('\n') +
                        tr("Details have been updated.")
                  : tr("The following file has been edited or replaced.") + QLatin1Char('\n') +
                        tr("Details have been updated.");
}

QString FileModificationDialog::deletedFilesText(bool plural)
{
    return plural ? tr("The following files were replaced externally and have now duplicates of the other files in "
                       "the database.") +
                        QLatin1Char('\n') + tr("These files have been deleted from the database.")
                  : tr("The following file was replaced externally and has now duplicate of the other file in the "
                       "database.") +
                        QLatin1Char('\n') + tr("This file has been deleted from the database.");
}

// A view does not own its model, so the model needs a parent of its own; the constructor gives it
// the dialog.
QTableView* FileModificationDialog::setupTable(FileListTableModel* files)
{
    auto* table = new QTableView(this);
    table->setModel(files);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    return table;
}

void FileModificationDialog::fillUpdatedTable(FileListTableModel* files, const idList& updated)
{
    // The rows are read a batch of files per statement when they are first shown: a check
    // may report a great many files at once, and the notice shows a few of them. Nothing is
    // read once the database was closed or opened anew since the notice was made.
    const QPointer<Database> db = database;
    const quint64 generation = db ? db->openGeneration() : 0;
    // The callback outlives this call, so it holds its own copy of the id list and a guarded
    // database pointer, and nothing of the dialog. With 1200 files, a request for 500 from row
    // 1000 gets the last 200, because mid() stops at the end of the list.
    files->setFiles(updated.size(), readBatch, [db, generation, updated](int first, int count) {
        if (!db || db->openGeneration() != generation)
            return QVector<QPair<QString, QString>>();
        return namesAndPaths(db, updated.mid(first, count));
    });
}

// The statement may return its rows in any order, so they are first gathered by id and then laid
// out by walking the given list. The condition on internal belongs to the join: in the WHERE
// clause it would drop internal files, whereas here they keep their name and get an empty path.
QVector<QPair<QString, QString>> FileModificationDialog::namesAndPaths(Database* db, const idList& files)
{
    // The paths are shown as stored: the update that reports the files repaired them.
    QHash<id, QPair<QString, QString>> stored;
    stored.reserve(files.size());
    QSqlQuery q = db->query(QStringLiteral("SELECT files.file_id, files.file_name, file_paths.path FROM files "
                                           "LEFT JOIN file_paths ON file_paths.path_id = files.storage_id AND "
                                           "files.internal = 0 WHERE files.file_id IN %1;")
                                .arg(Database::toSqlList(files)),
                            true);
    // A valid query already stands on its first row, so the loop reads before it advances; calling
    // next() first would lose that row.
    if (q.isValid()) {
        do
            stored.insert(q.value(0).toULongLong(), {q.value(1).toString(), q.value(2).toString()});
        while (q.next());
    }
    q.finish();
    QVector<QPair<QString, QString>> rows;
    rows.reserve(files.size());
    for (id file : files)
        rows << stored.value(file);
    return rows;
}

// Names and paths go into two parallel lists, where the same index means the same file.
void FileModificationDialog::fillDeletedTable(FileListTableModel* files, const DeletedFileRepresentations& deleted)
{
    QVector<QString> names;
    QVector<QString> paths;
    names.reserve(deleted.size());
    paths.reserve(deleted.size());
    for (const auto& file : deleted) {
        names << file.first;
        paths << file.second;
    }
    files->setFiles(std::move(names), std::move(paths));
}

// Only an accepted dialog with the box ticked writes the setting; an unticked box leaves the
// stored value alone, and closing with Escape goes through reject() and stores nothing.
void FileModificationDialog::accept()
{
    if (dontTellAgainBox->isChecked()) {
        qCDebug(lcFileops) << "Not showing notification next time.";
        QSettings().setValue(QStringLiteral("PreferencesDialog/adviseOfModifiedFiles"), false);
    }
    QDialog::accept();
}
