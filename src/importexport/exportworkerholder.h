#pragma once

#include <atomic>
#include <memory>

class Database;
class ExportWorker;
struct ExportInfo;

// Owns the one exporter that fits the database: the local-database exporter for a local file,
// else the server exporter.
class ExportWorkerHolder
{
public:
    ExportWorkerHolder(Database* database, const std::atomic_bool* stopFlag);
    ~ExportWorkerHolder();
    ExportWorkerHolder(const ExportWorkerHolder&) = delete;
    ExportWorkerHolder& operator=(const ExportWorkerHolder&) = delete;

    // The exporter's result unchanged (ExportWorker::Result).
    int exportContents(ExportInfo* request);
    ExportWorker* worker() const { return exporter.get(); }

private:
    std::unique_ptr<ExportWorker> exporter;
};
