#pragma once

#include <QModelIndexList>
#include <QTableView>

#include "database/types.h"
#include "files/fileitemview.h"
#include "files/turnthrottle.h"

class File;

// The detailed table of the shown files: one row per file, one column per attribute. It
// shares the sort proxy and the selection with the thumbnail view; opening and exporting
// are relayed to the thumbnail view through signals. A drag of files from it copies them;
// dragging the mouse never extends the selection.
class ListView : public FileItemView<ListView, QTableView>
{
    Q_OBJECT
public:
    explicit ListView(QWidget* parent = nullptr);
    ~ListView() override;

    // Sorts again by the header's sort indicator.
    void resort();
    void extractSelected(const QString& folder);
    // The loaded records of the distinct selected rows.
    QList<File*> selectedFiles() const;
    // Adds the rows of the indexes to the selection.
    void selectRows(const QModelIndexList& indexes);
    // The status text of the selection ("%1 of %2", "%1 selected", "%1 files").
    QString statusText() const;

signals:
    void extract();
    void openExternally(QModelIndex index);
    void exportFiles();
    void exportShell();
    void exportCSV();
    void showFileViewStatus(QString text);
    void openFileTagTree();
    // The main window's locate dialog and the properties dialog of a file.
    void locateMissingFiles();
    // The properties dialog of a file was opened (it deletes itself when closed).
    void propertiesOpened(QWidget* dialog);

public slots:
    void removeSelectedFiles();
    void deleteSelectedFiles();
    void alterTagsOfFiles(const QModelIndexList& indexes, const idList& tags);
    void alterTagsOfSelectedFiles();
    void internaliseSelectedFiles();
    void showFileViewStatus();

private slots:
    void showFileInFileBrowser(const QModelIndex& index);

protected:
    // Home and End go to the first and the last file (the table's own keys would go to the
    // first and the last column of the row).
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndex& first, int cells) override;
    // The view is reset; the rows selected before stay selected.
    void tagsLinked() override;

private:
    // The status text follows the selection and the rows at most once per turn of the event
    // loop.
    TurnThrottle* statusEvaluation;
};
