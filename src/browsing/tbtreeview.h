#pragma once

#include <QItemSelection>
#include <QPoint>
#include <QPointer>
#include <QTreeView>

#include "database/types.h"
#include "files/interactionstate.h"

class Database;
class FileAddWorker;

// The view of the browsing tree. Opening a node sends its contents query to the file view
// and its requirements or description to the title bar.
class TBtreeView : public QTreeView
{
    Q_OBJECT
public:
    TBtreeView(QWidget* parent, Database* database, FileAddWorker* worker);
    ~TBtreeView() override;

    void setManualOrder(bool manual);
    bool isManualOrder() const { return manualOrder; }
    bool isInverted(const QModelIndex& index);
    bool tagRelationshipsEnabled(const QModelIndex& index);
    void reloadIfUntaggedNodeOpen();
    // The window's interaction state; the view records itself there when it gets the focus.
    void setInteractionState(InteractionState* state) { interaction = state; }

    // The process-wide browsing-tree view.
    static TBtreeView* browsingTreeView;
    // The tag model, told to forget its opened tags when a node is opened (its slot
    // "clearOpenedTags" is invoked by name); null while there is none.
    static QPointer<QObject> tagModel;

signals:
    void contentsQuery(QString query);
    void reloadContents();
    void tbNodeSelected(bool isBrowsingNode);
    void currentTagRequirements(listPair requirements);
    void currentNodeDescription(QString description);

public slots:
    void openNode(const QModelIndex& index);
    void openAllFilesNode();
    void slotExpandAllFiles();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    bool readNodeFlag(const QModelIndex& index, const QString& column);

    Database* database;
    FileAddWorker* worker;
    QPointer<InteractionState> interaction;
    bool manualOrder = true;
    QPoint pressPosition;
    qint64 pressedNodeId = 0;
    QPoint openPosition;
    bool openOnRelease = false;
};
