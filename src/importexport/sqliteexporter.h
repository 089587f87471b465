#pragma once

#include <QByteArray>
#include <QSet>
#include <memory>

#include "importexport/exportworker.h"

// Exports from the open local database into a new local database or a shell database (".tsh":
// the metadata without contents, thumbnails or paths). The new file is attached to the source
// connection as "exportTo" and the rows are copied inside the engine, in one transaction; the
// bytes of contents blocks go from the source's rows straight into the new rows (BlobReader),
// a piece at a time.
class BlobReader;

class SQLiteExporter : public ExportWorker
{
public:
    SQLiteExporter(Database* database, const std::atomic_bool* stopFlag);
    ~SQLiteExporter() override;

    int exportContents(ExportInfo* request) override;

private:
    int prepareDatabaseToExport(const QString& file);
    bool exportNodes();
    bool exportNodeWithAncestors(id node);
    bool exportNodeDescendants(id node);
    bool exportNode(id node);
    bool exportTagNodes();
    bool exportTags();
    bool exportTag(id tag) override;
    bool exportFiles();
    bool exportFile(id file) override;
    bool exportTagRelationships();
    bool exportTagGroups();
    // Copies one contents block (its data row) into the new database.
    bool copyBlock(id block);
    // The steps inside the transaction; false when one failed.
    bool copyAll();

    QSet<id> visitedNodes;
    std::unique_ptr<BlobReader> blobs; // while the transaction of an export runs
    QByteArray blockBuffer;
};
