/*
 * Reads one Facts per path, in the order given, so the two lists in filesRead() match by position.
 */
#include "app/filestatworker.h"

FileStatWorker::FileStatWorker(std::shared_ptr<const FileStatReader> statReader) : reader(std::move(statReader))
{
}

void FileStatWorker::readFiles(const QStringList& paths)
{
    QVector<FileStatReader::Facts> facts;
    facts.reserve(paths.size());
    for (const QString& path : paths)
        facts << reader->read(path);
    emit filesRead(paths, facts);
}
