/*
 * Runs the export on a worker held just for the call, and copies its error text out before the
 * holder goes.
 */
#include "importexport/exportoperation.h"

#include "importexport/exportworker.h"
#include "importexport/exportworkerholder.h"

ExportOperation::ExportOperation(const ExportInfo& request) : info(request) {}

int ExportOperation::run(Database* database, const std::atomic_bool* stopFlag)
{
    ExportWorkerHolder holder(database, stopFlag);
    const int result = holder.exportContents(&info);
    failure = holder.worker()->lastError();
    return result;
}
