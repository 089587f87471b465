#pragma once

#include <QDialog>
#include <QDir>
#include <QHash>
#include <QList>
#include <QPair>

#include "database/types.h"

class Database;
class QButtonGroup;
class QGridLayout;

// "File Extraction Conflicts": one row per database file whose name is taken in the folder
// by a different file, each with "Replace" (button id 1) or a new free name (id 2, chosen
// at first), and buttons that set every row at once.
class MultipleFileConflictHandler : public QDialog
{
    Q_OBJECT
public:
    enum Choice { Replace = 1, UseNewName = 2 };

    // kept: the conflicting files whose file in the folder may not be replaced, each with
    // the reason; their rows offer only the new name and say why.
    MultipleFileConflictHandler(QWidget* parent, const idList& conflicts, const QDir& folder, Database* db,
                                const QHash<id, QString>& kept = {});

    // Per row, in row order: the file's id and the id of its selected button.
    virtual QList<QPair<id, int>> choices() const;
    void checkAll(int buttonId);
    // Selects a button in one row (for tests and keyboard-free use); a row whose file may not
    // be replaced keeps its new name.
    void setChoice(int row, int buttonId);
    QString explanationText() const;
    // The new name offered in a row.
    QString offeredName(int row) const;

private slots:
    void setReplaceAll();
    void setUseNewNames();

private:
    void addConflictRows(const idList& conflicts, QGridLayout* grid, const QDir& folder);

    QList<QPair<id, QButtonGroup*>> rows;
    QStringList offered;
    Database* database;
    QString explanation;
    QHash<id, QString> keptFiles;
};
