#pragma once

#include <QFileSystemModel>
#include <QHash>
#include <QThread>
#include <memory>

#include "platform/filenameiconprovider.h"
#include "platform/filestatreader.h"

class FileStatWorker;

// The computer's file system for the External Files dock. Folders take drops (files of the
// database extracted into them); nothing is editable. Icons and types come from the files'
// names: listing the home folder never opens a file in it, the open database's included.
//
// The file-system model learns of files that come and go, not of a file that grows in place:
// refreshFiles() asks the file system again about the files that the view shows (stat() on a
// thread of its own, never opening a file), and their size and date show what it answered.
// Folders are asked about too: a folder's date follows the files made or removed in it.
class ExternalFileModel : public QFileSystemModel
{
    Q_OBJECT
public:
    // Without a reader, the file system is asked through FileStatReader.
    explicit ExternalFileModel(QObject* parent, std::shared_ptr<const FileStatReader> reader = nullptr);
    ~ExternalFileModel() override;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Asks again about these files; filesRefreshed() follows once the answers are shown. A
    // request made while one runs waits for it, and only the latest such request is kept.
    void refreshFiles(const QStringList& paths);

signals:
    void filesRefreshed();
    // To the worker's thread.
    void readFiles(const QStringList& paths);

private:
    void filesRead(const QStringList& paths, const QVector<FileStatReader::Facts>& facts);
    // The size and date that a row shows: the latest answer, else the model's own.
    bool shownFacts(const QModelIndex& index, qint64* size, QDateTime* modified) const;

    FileNameIconProvider icons;
    QThread statThread;
    FileStatWorker* worker = nullptr;
    bool refreshing = false;
    bool requestWaiting = false;
    QStringList waitingPaths;
    // The answers of the latest refresh, by path: files in sight, a few dozen.
    QHash<QString, FileStatReader::Facts> fresh;
};
