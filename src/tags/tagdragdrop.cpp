#include "tags/tagdragdrop.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

#include "platform/prompter.h"
#include "database/boundids.h"
#include "database/namedrows.h"
#include "database/database.h"
#include "database/utilities.h"
#include "files/contentsmodel.h"
#include "files/fileviewsupport.h"
#include "files/metadatabox.h"
#include "tags/tagmodel.h"

const char* const tagIdsMimeType = "tovik/tagIDs";
const char* const fileIdsMimeType = "tovik/fileID-list";
const char* const uriListMimeType = "text/uri-list";

namespace {

// Long id lists go to the database in pieces of this many, each piece as one bound value.
constexpr int chunkSize = 5000;

QList<idList> chunks(const idList& ids)
{
    QList<idList> result;
    for (int i = 0; i < ids.size(); i += chunkSize)
        result << ids.mid(i, chunkSize);
    return result;
}

bool ran(const QSqlQuery& q) { return q.isActive() && !q.lastError().isValid(); }

} // namespace

QByteArray encodeTagIds(const idList& tags)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_5_15);
    out << qint32(tags.size());
    for (id tag : tags)
        out << quint64(tag);
    return data;
}

idList decodeTagIds(const QByteArray& data)
{
    return FileViewSupport::decodeTagIds(data);
}

idList decodeFileIds(const QByteArray& data)
{
    // Whole ids only: a payload cut inside an id carries nothing.
    if (data.size() % 8 != 0)
        return idList();
    idList files;
    files.reserve(data.size() / 8);
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_5_15);
    while (!in.atEnd()) {
        quint64 file = 0;
        in >> file;
        files << file;
    }
    return in.status() == QDataStream::Ok ? files : idList();
}

bool linkAndUnlinkFiles(const idList& files, const idList& linkTags, const idList& unlinkTags)
{
    Database* db = sharedDatabase;
    if (!db || files.isEmpty() || (linkTags.isEmpty() && unlinkTags.isEmpty()))
        return true;
    // Only tags that exist are linked; only files that exist receive links (the insert reads
    // the file rows).
    idList link = existingIds(db, QStringLiteral("tags"), QStringLiteral("tag_id"), linkTags);
    std::sort(link.begin(), link.end());
    const auto tellFailure = [] {
        Prompter::instance()->warning(QCoreApplication::translate("TagDragDrop", "Error linking tags"),
                                      QCoreApplication::translate("TagDragDrop", "The tags of the files could not be stored."));
    };
    if (!db->beginTransaction()) {
        tellFailure();
        return false;
    }
    // Files and tags in the order of their ids, as every statement that locks many rows
    // locks them (on a server), so that it and another user's deletion never wait for each
    // other.
    idList ordered = files;
    std::sort(ordered.begin(), ordered.end());
    bool ok = true;
    for (const idList& part : chunks(ordered)) {
        for (id tag : link) {
            QVariantList values;
            const QString chosen = BoundIds::condition(db, QStringLiteral("f.file_id"), part, &values);
            ok = ok && ran(db->query(NamedRows::linkSelectedFilesToTag(db, chosen, tag), true, values));
        }
        if (!ok)
            break;
    }
    // The links of a tag go in one statement: on a server a statement per piece would read
    // the tag's links anew each time.
    for (id tag : unlinkTags) {
        QVariantList values;
        const QString chosen = BoundIds::condition(db, QStringLiteral("file_id"), ordered, &values);
        ok = ok && ran(db->query(QStringLiteral("DELETE FROM file_tag WHERE tag_id=%1 AND %2;").arg(tag).arg(chosen), true,
                                 values));
    }
    if (!ok) {
        db->rollback();
        tellFailure();
        return false;
    }
    if (!db->commit()) {
        tellFailure();
        return false;
    }
    if (TagModel::instance)
        TagModel::instance->invalidateFileCounts();
    MetaDataBox::staticUpdate();
    // The shown rows follow the new links: files leave or join the views, and the rows
    // that stay show their new tag names.
    ContentsModel::staticRefreshVisibility(files);
    return true;
}

bool giveFilesTags(const idList& tags, const QByteArray& fileIdData)
{
    return linkAndUnlinkFiles(decodeFileIds(fileIdData), tags, idList());
}
