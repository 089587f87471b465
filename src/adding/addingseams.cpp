#include "adding/addingseams.h"

#include <QDir>
#include <QFileInfo>

#include "database/database.h"

namespace AddingServices {

AddTarget targetOf(TBnode* node)
{
    Q_UNUSED(node)
    return AddTarget();
}

void linkNode(id parent, id child, Database* database)
{
    if (!database)
        return;
    database->query(QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id) VALUES (%1, %2);").arg(parent).arg(child));
}

File* makeFileRecord(const QFileInfo&, id, id, qint64, const QString&, bool, const QString&, const QString&)
{
    return nullptr;
}

} // namespace AddingServices
