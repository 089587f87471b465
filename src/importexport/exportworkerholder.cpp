/*
 * Chooses one exporter at construction, from the database's type, and passes each export request
 * on to it unchanged.
 */
#include "importexport/exportworkerholder.h"

#include "database/database.h"
#include "importexport/postgresexporter.h"
#include "importexport/sqliteexporter.h"

ExportWorkerHolder::ExportWorkerHolder(Database* database, const std::atomic_bool* stopFlag)
{
    if (database && database->getDBSpecifier().type == DBSpecifier::LocalFile)
        exporter.reset(new SQLiteExporter(database, stopFlag));
    else
        exporter.reset(new PostgresExporter(database, stopFlag));
}

// Defined here because unique_ptr can delete an ExportWorker only where its full type is known.
ExportWorkerHolder::~ExportWorkerHolder() = default;

int ExportWorkerHolder::exportContents(ExportInfo* request)
{
    return exporter->exportContents(request);
}
