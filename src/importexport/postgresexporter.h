#pragma once

#include <memory>

#include "importexport/exportworker.h"

// Exports from the open server database into a new local database or a shell database. The
// server cannot attach a local file, so rows are read from the source and written to a second
// Database of the exporter's own (the target), in one transaction on the target. The ids of the
// tags written are kept in the temporary table exported_tags of the source connection, which
// chooses the tag groups and is dropped when the export ends.
//
// The blocks of internal files are renumbered into consecutive ids in the target (the server's
// ids of one file need not be consecutive), with the files row naming the new first block.
class PostgresExporter : public ExportWorker
{
public:
    PostgresExporter(Database* database, const std::atomic_bool* stopFlag);
    ~PostgresExporter() override;

    int exportContents(ExportInfo* request) override;

private:
    bool prepareSQLiteTempTables();
    int prepareTargetDatabase(const QString& file);
    void closeTarget();
    bool exportTag(id tag) override;
    bool exportFiles();
    bool exportFile(id file) override;
    bool copyBlocks(id file, id firstBlock, qint64 size, id* newFirstBlock);
    bool exportTagGroups();

    std::unique_ptr<Database> target;
    id nextBlockId = 1;
};
