/*
 * Forwards each call directly to the browsing side or to the File constructor, without checks or
 * state of its own.
 */
#include "adding/addingseams.h"

#include <QFileInfo>

#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbnode.h"
#include "database/database.h"
#include "files/file.h"

namespace AddingServices {

AddTarget targetOf(TBnode* node)
{
    return AddTarget::of(node);
}

void linkNode(id parent, id child, Database* database)
{
    BrowsingTreeAdministrator::instance()->insertNodeLink(parent, child, database);
}

File* makeFileRecord(const QFileInfo& info, id fileId, id loadId, qint64 additionTime, const QString& idCode,
                     bool hasThumbnail, const QString& absolutePath, const QString& relativePath)
{
    // Nothing here keeps or deletes the new object. The time must fit 32 unsigned bits: 4294967296
    // would become 0.
    return new File(info, fileId, loadId, quint32(additionTime), idCode, hasThumbnail, absolutePath, relativePath);
}

} // namespace AddingServices
