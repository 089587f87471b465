#pragma once

#include <QCache>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QThread>
#include <atomic>

#include "database/types.h"

class File;

// Loads the stored thumbnails of the rows that a view paints, in a thread of its own, into
// one program-wide image cache of bounded size. Each contents model owns one.
//
// A request carries the row and the file id that the GUI thread saw in that row, so the
// thread never reads the model's row list; its signal names the file id, and the model
// repaints the row only if that row still holds the file.
class ThumbnailCache : public QThread
{
    Q_OBJECT
public:
    struct Request {
        int row;
        id file;
        bool operator==(const Request& o) const { return row == o.row && file == o.file; }
    };

    // More rows than this waiting are dropped at once when new requests are taken.
    static constexpr int queueLimit = 70;

    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // GUI thread: asks for the thumbnail of the file shown in row; starts the thread when
    // it is not running.
    void request(int row, id file);
    // Queues a request without starting the thread.
    void addRequest(int row, id file);
    // Sets the stop flag and drops the waiting requests; does not wait.
    void stop();
    // stop(), then waits for the thread to end.
    void stopAndWait();

    // Thumbnail thread (public for tests): moves the incoming requests behind the queue,
    // first dropping a backlog of more than queueLimit rows; whether any work waits.
    bool takeRequests();
    QList<Request> queuedRequests() const;
    // Loads one file's thumbnail into the image cache; true when an image was cached.
    bool load(id file, bool force);

    // The image cache, shared by every instance.
    static QImage thumbnail(id file);
    static bool contains(id file);
    static void removeThumbnail(id file);
    static void removeThumbnails(const idList& files);
    static void removeThumbnails(const QList<File*>& files);
    static void clearImages();
    static void updateCacheSize();
    static int cacheCapacity();
    static int cachedCount();
    // An image of any size centred on a transparent thumbnailSize square (cut evenly when
    // larger); an image of exactly that size is returned as it is.
    static QImage padToThumbnail(const QImage& image);

signals:
    // The thumbnail of file, requested for row, is cached now.
    void thumbnailLoaded(id file, int row);

protected:
    void run() override;

private:
    std::atomic_bool stopRequested{false};
    QList<Request> queue;
    QList<Request> incoming;
    mutable QMutex queueLock;
    QMutex incomingLock;
    bool active = false; // guarded by incomingLock: a run is going or about to start

    static QCache<id, QImage> images;
    static QMutex imagesLock;
};
