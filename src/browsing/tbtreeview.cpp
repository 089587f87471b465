#include "browsing/tbtreeview.h"
#include "browsing/browsinglog.h"


#include <QDebug>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSqlError>
#include <QSqlQuery>

#include "browsing/browsingnode.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"
#include "files/interactionstate.h"

TBtreeView* TBtreeView::browsingTreeView = nullptr;
QPointer<QObject> TBtreeView::tagModel;

TBtreeView::TBtreeView(QWidget* parent, Database* db, FileAddWorker* fileAddWorker)
    : QTreeView(parent), database(db), worker(fileAddWorker)
{
    setManualOrder(NodeSorterManager::sortingType() == 1);
    browsingTreeView = this;
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAcceptDrops(true);
    setAutoScroll(true);
    header()->hide();
}

TBtreeView::~TBtreeView()
{
    if (browsingTreeView == this)
        browsingTreeView = nullptr;
}

void TBtreeView::setManualOrder(bool manual)
{
    manualOrder = manual;
    if (manual) {
        setSelectionMode(QAbstractItemView::SingleSelection);
        setDragDropMode(QAbstractItemView::DragDrop);
    } else {
        setSelectionMode(QAbstractItemView::ExtendedSelection);
        setDragDropMode(QAbstractItemView::DropOnly);
    }
}

void TBtreeView::openNode(const QModelIndex& index)
{
    Node* node = TBtreeModel::nodeAt(index);
    if (!node || (node->type() != Node::TBnodeType && node->type() != Node::EverythingType
                  && node->type() != Node::AllFilesAnyTagsType && node->type() != Node::AllFilesNoTagsType
                  && node->type() != Node::NewFilesType && node->type() != Node::InternalFilesType
                  && node->type() != Node::ExternalFilesType))
        return;
    BrowsingNode* browsingNode = static_cast<BrowsingNode*>(node);
    const QString query = browsingNode->query();
    update(TBtreeModel::currentIndex);
    TBtreeModel::currentIndex = index;
    qCDebug(lcBrowsing) << "\nopening node\n";
    emit tbNodeSelected(node->type() == Node::TBnodeType);
    emit contentsQuery(query);
    TBtreeModel::currentNodeShown = true;
    update(TBtreeModel::currentIndex);
    if (tagModel)
        QMetaObject::invokeMethod(tagModel, "clearOpenedTags", Qt::DirectConnection);
    if (node->type() == Node::TBnodeType)
        emit currentTagRequirements(static_cast<TBnode*>(node)->tagRequirements());
    else
        emit currentNodeDescription(browsingNode->description());
}

void TBtreeView::openAllFilesNode()
{
    qCDebug(lcBrowsing) << "TBtreeView::openAllFilesNode()";
    if (model())
        openNode(model()->index(0, 0, QModelIndex()));
}

void TBtreeView::slotExpandAllFiles()
{
    if (model())
        expand(model()->index(0, 0, QModelIndex()));
}

void TBtreeView::reloadIfUntaggedNodeOpen()
{
    if (!TBtreeModel::currentIndex.isValid())
        return;
    Node* n = TBtreeModel::nodeAt(TBtreeModel::currentIndex);
    if (n && n->type() == Node::AllFilesNoTagsType)
        emit reloadContents();
}

bool TBtreeView::readNodeFlag(const QModelIndex& index, const QString& column)
{
    TBnode* node = TBtreeModel::tbNodeAt(index);
    if (!node || !database)
        return false;
    const QSqlQuery q =
        database->query(QStringLiteral("SELECT %1 FROM tb_nodes WHERE node_id=%2;").arg(column).arg(node->nodeId()));
    if (q.lastError().isValid() || !q.isValid() || q.value(0).isNull())
        return false;
    return q.value(0).toLongLong() != 0;
}

bool TBtreeView::isInverted(const QModelIndex& index)
{
    return readNodeFlag(index, QStringLiteral("inverted"));
}

bool TBtreeView::tagRelationshipsEnabled(const QModelIndex& index)
{
    return readNodeFlag(index, QStringLiteral("tr_options"));
}

void TBtreeView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && (event->buttons() & Qt::LeftButton)) {
        openOnRelease = true;
        openPosition = event->pos();
    } else {
        openOnRelease = false;
    }
    if (manualOrder) {
        pressPosition = event->pos();
        const QVariant v = index.data(TBtreeModel::NodeIdRole);
        pressedNodeId = v.type() == QVariant::ULongLong ? qint64(v.toULongLong()) : -1;
    }
    QTreeView::mousePressEvent(event);
}

void TBtreeView::focusInEvent(QFocusEvent* event)
{
    if (interaction)
        interaction->setLastFocusedItemView(this);
    QTreeView::focusInEvent(event);
}

void TBtreeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (openOnRelease) {
        const QModelIndex index = indexAt(openPosition);
        openOnRelease = false;
        openNode(index);
    }
    QTreeView::mouseReleaseEvent(event);
}
