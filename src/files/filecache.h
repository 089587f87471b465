#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSharedPointer>
#include <QVariant>

#include "database/types.h"
#include "files/file.h"
#include "files/filetable.h"

class ThumbnailCache;

// The one process-wide store of File records, and the pictures that stand for a file in
// the contents views.
//
// Records are shared-owned: the cache holds one reference, and a thread that works with a
// record outside the GUI thread takes its own reference (sharedFileAt). A record that leaves
// the cache is released in the GUI thread at its next event-loop turn, so a plain pointer
// from fileAt() stays valid in the GUI thread until the code that holds it returns to the
// event loop.
class FileCache : public QObject
{
    Q_OBJECT
public:
    FileCache();
    ~FileCache() override;

    static FileCache* instance();
    // Registers the shared types that the files side sends through queued connections.
    static void registerMetaTypes();

    // Record access and upkeep; each call takes the cache's lock, from any thread.
    static bool contains(id file);
    static File* fileAt(id file);
    static QSharedPointer<File> sharedFileAt(id file);
    // Takes ownership of the record; an entry already held for the id is replaced. A record
    // is found by its own id: one whose id is not file is not stored (and released as a
    // removed one), and a null record removes the entry.
    static void insert(id file, File* record);
    static void insert(id file, const QSharedPointer<File>& record);
    // Stores the record only when no entry is held for the id; whether it was stored.
    static bool insertIfAbsent(id file, const QSharedPointer<File>& record);
    // Makes room for this many records in all (a load that brings many records at once).
    static void reserve(int records);
    static void remove(const QList<File*>& records);
    static void remove(const idList& ids);
    static void removeAndDelete(const idList& ids);
    static void clear();
    // Drops every record, as another user's change may have renamed, moved or changed any
    // file: each is read again when a view asks for it (only what is shown, or opened later,
    // is read). The missing marks stay: they tell of the disk, and the next check renews them.
    static void dropAllRecords();
    static int count();
    // Drops the records of the ids and tells the contents models that they changed.
    static void notifyFilesModified(const idList& ids);

    // Pictures (GUI thread only).
    static void loadIcons();
    static QPixmap kindIcon(int kind);
    static QPixmap thumbnailPixmap(const File* file, ThumbnailCache* thumbnails, int row);
    static QVariant decoration(const File* file, ThumbnailCache* thumbnails, int row);
    // Where the two marks are painted on a picture of thumbnailSize edge.
    static QPoint missingMarkPosition();
    static QPoint linkMarkPosition(bool iconMode);

public slots:
    void markAsMissing(const idList& ids);
    void markAsFound(const QSet<id>& ids);

signals:
    void filesModified(const idList& ids);

private slots:
    void releaseRetired();

private:
    void queueRelease(); // caller holds lock
    static void dropEntries(const idList& ids);

    FileTable files;
    QMutex lock;
    QVector<QSharedPointer<File>> retired; // guarded by lock
    bool releaseQueued = false;          // guarded by lock

    // The pictures live as long as the program (never freed, so that none outlives the
    // application object's graphics system at exit).
    QHash<int, QPixmap>* kindIcons = nullptr;
    QPixmap* loadingThumbnail = nullptr;
    QPixmap* missingMark = nullptr;
    QPixmap* linkMark = nullptr;
};
