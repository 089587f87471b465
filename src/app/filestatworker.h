#pragma once

#include <QObject>
#include <QStringList>
#include <QVector>
#include <memory>

#include "platform/filestatreader.h"

// Asks the file system about a list of files on a thread of its own, so that a slow disk or
// a network folder never holds up the window; the answers come back by a signal.
class FileStatWorker : public QObject
{
    Q_OBJECT
public:
    explicit FileStatWorker(std::shared_ptr<const FileStatReader> reader);

public slots:
    void readFiles(const QStringList& paths);

signals:
    void filesRead(const QStringList& paths, const QVector<FileStatReader::Facts>& facts);

private:
    const std::shared_ptr<const FileStatReader> reader;
};
