#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "database/types.h"
#include "files/turnthrottle.h"

class ContentsModel;
class QAbstractItemModel;
class Database;
class QItemSelectionModel;
class QLabel;
class QModelIndex;

// The metadata dock's widget: the name of the file last selected or previewed, its tags and
// the tags it inherits through the tag-relationship tree, read from the database each time.
class MetaDataBox : public QWidget
{
    Q_OBJECT
public:
    MetaDataBox(QWidget* parent, Database* database);
    ~MetaDataBox() override;

    // Refreshes every metadata box (tags or contents changed somewhere).
    static void staticUpdate();

    // The shown text (rich text) and the file last shown (0 at first).
    QString text() const;
    id file() const { return fileId; }

    // Keeps the box to the files of a view's selection (a selection over a contents model,
    // through any proxies): a shown file that is no longer selected gives way to a selected
    // one, or to "No file selected." when none is; so does a file that is no longer shown.
    // A file shown without being selected (a picture being previewed, the file under a
    // dragged tag) stays until the selection or the rows change.
    void followSelection(QItemSelectionModel* selection);

public slots:
    void setFile(id file);
    void update();
    void clear();

private:
    QString tagName(id tag, bool* found);
    // After the selection or the rows of the followed view changed (followChanges): the
    // selection at once, the rows at most once per turn of the event loop, however many runs
    // of rows a change removes.
    void selectionMoved();
    void rowsMoved();
    void followChanges();
    // The followed view's contents model, and the view's index of a row of it (invalid when
    // the row is not shown).
    ContentsModel* contents() const;
    QModelIndex viewIndexOf(id file) const;
    id fileOfViewRow(int row) const;
    bool isViewRowSelected(int row) const;
    // The selected file to show: the current one if selected, else the topmost; 0 for none.
    id selectedFile() const;
    void showSelectedOrClear();

    QLabel* label;
    Database* database;
    id fileId = 0;
    QPointer<QItemSelectionModel> followed;
    QPointer<QAbstractItemModel> followedModel;
    TurnThrottle* following;
    bool selectionToFollow = false;

    static QList<MetaDataBox*> boxes;
};
