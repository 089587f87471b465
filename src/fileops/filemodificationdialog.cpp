#include "fileops/filemodificationdialog.h"
#include "fileops/fileopslog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSettings>
#include <QSqlQuery>
#include <QHash>
#include <QTableWidget>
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
        updatedFiles = new QTableWidget(updated.size(), 2, this);
        fillUpdatedTable(updatedFiles, updated);
        layout->addWidget(label);
        layout->addWidget(updatedFiles);
    }
    if (!deleted.isEmpty()) {
        auto* label = new QLabel(deletedFilesText(deleted.size() > 1), this);
        label->setTextFormat(Qt::PlainText);
        deletedFiles = new QTableWidget(deleted.size(), 2, this);
        fillDeletedTable(deletedFiles, deleted);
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

void FileModificationDialog::setupTable(QTableWidget* table)
{
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Directory")});
    table->verticalHeader()->hide();
}

static QTableWidgetItem* readOnlyItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

void FileModificationDialog::fillUpdatedTable(QTableWidget* table, const idList& updated)
{
    setupTable(table);
    if (!database)
        return;
    // The names and stored paths of the files, a batch of files per statement: a check may
    // report a great many files at once.
    struct Stored {
        QString name;
        QString path;
        QString relativePath;
    };
    QHash<id, Stored> stored;
    stored.reserve(updated.size());
    for (int at = 0; at < updated.size(); at += readBatch) {
        QSqlQuery q = database->query(
            QStringLiteral("SELECT files.file_id, files.file_name, file_paths.path, file_paths.rel_path FROM files "
                           "LEFT JOIN file_paths ON file_paths.path_id = files.storage_id AND files.internal = 0 "
                           "WHERE files.file_id IN %1;")
                .arg(Database::toSqlList(updated.mid(at, readBatch))),
            true);
        if (q.isValid()) {
            do
                stored.insert(q.value(0).toULongLong(),
                              {q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
            while (q.next());
        }
        q.finish();
    }
    const DBSpecifier specifier = database->getDBSpecifier();
    const bool local = specifier.type == DBSpecifier::LocalFile;
    for (int i = 0; i < updated.size(); ++i) {
        const id file = updated.at(i);
        const Stored record = stored.value(file);
        QString path = record.path;
        // A file found at its stored path needs no repair (the check repaired its paths
        // already), unless the relative path of a local database leads nowhere: only that
        // is rewritten then, as a server's paths are never rewritten here. Any other file's
        // paths are repaired as before, in statements of its own.
        const bool settled = path.isEmpty() || record.relativePath.isEmpty()
                             || (QFileInfo::exists(path)
                                 && (!local
                                     || !Database::locateExternalFile(QString(), record.relativePath, specifier)
                                             .isEmpty()));
        if (!settled) {
            if (!database->relocateFilePaths(file)) {
                qCDebug(lcFileops) << "\n!!!!!!!!!!!!\n NO FILE";
                break;
            }
            path = database->getAbsoluteFilePath(file);
        }
        table->setItem(i, 0, readOnlyItem(record.name));
        table->setItem(i, 1, readOnlyItem(QFileInfo(path).path()));
    }
    table->resizeColumnsToContents();
}

void FileModificationDialog::fillDeletedTable(QTableWidget* table, const DeletedFileRepresentations& deleted)
{
    setupTable(table);
    for (int i = 0; i < deleted.size(); ++i) {
        table->setItem(i, 0, readOnlyItem(deleted.at(i).first));
        table->setItem(i, 1, readOnlyItem(deleted.at(i).second));
    }
}

void FileModificationDialog::accept()
{
    if (dontTellAgainBox->isChecked()) {
        qCDebug(lcFileops) << "Not showing notification next time.";
        QSettings().setValue(QStringLiteral("PreferencesDialog/adviseOfModifiedFiles"), false);
    }
    QDialog::accept();
}
