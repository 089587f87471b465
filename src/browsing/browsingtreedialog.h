#pragma once

#include <QAbstractItemDelegate>
#include <QDialog>
#include <QList>
#include <QPointer>

#include "database/types.h"

class BrowsingTreeTableModel;
class BrowsingTreesDelegate;
class QPushButton;
class QRadioButton;
class QTableView;

// Lists the browsing trees of a server database: the user marks the tree to use, creates a
// tree in a new row, renames one by editing its name and deletes one. OK makes the marked
// tree current; Cancel or closing goes back to the tree current when the dialog was shown.
class BrowsingTreeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BrowsingTreeDialog(QWidget* parent = nullptr);
    ~BrowsingTreeDialog() override;

    // The tree current now (told by the window after a database was opened).
    void setSelectedBrowsingTree(id treeId);

    // For the window's tests and the dialog's own.
    BrowsingTreeTableModel* tableModel() const { return model; }
    QTableView* table() const { return tableView; }

signals:
    void browsingTreeSelected(id treeId);
    void showError(QString title, QString text);

public slots:
    void okPressed();
    void cancelPressed();
    void addNewBrowsingTree();
    void deleteBrowsingTree();
    void newEditor(QRadioButton* button);
    void editorClosed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool treeExists(id treeId);
    // Whether the user may change the database (not a read-only user).
    bool mayWrite() const;
    void selectTree(id treeId);

    QTableView* tableView = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    BrowsingTreeTableModel* model = nullptr;
    BrowsingTreesDelegate* delegate = nullptr;
    QList<QPointer<QRadioButton>> radioButtons;
    bool okWasPressed = false;
    id previousTree = 0;
};
