#pragma once

#include "fileops/backgroundexport.h"
#include "importexport/exportinfo.h"

// An export request as the background operation thread runs it: the thread owns it, runs it on
// its own connection through an ExportWorkerHolder and deletes it when the export has ended.
class ExportOperation : public BackgroundExport
{
public:
    explicit ExportOperation(const ExportInfo& request);
    int run(Database* database, const std::atomic_bool* stopFlag) override;
    QString failureText() const override { return failure; }

    const ExportInfo& request() const { return info; }

private:
    ExportInfo info;
    QString failure;
};
