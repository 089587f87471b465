/*
 * Loads thumbnails from the database on a worker thread into one image cache that all instances
 * share. New requests gather in incoming; run() moves them to queue through takeRequests(), loads
 * them one by one and emits thumbnailLoaded when load() succeeds. The thread ends when no request
 * is left or after stop(), and request() starts it again. Each of the two lists and the cache has
 * its own mutex.
 */
#include "files/thumbnailcache.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QPainter>
#include <QSettings>
#include <QSqlQuery>

#include "files/thumbnailconstants.h"
#include "database/database.h"
#include "files/file.h"
#include "files/filecache.h"

QCache<id, QImage> ThumbnailCache::images(100);
QMutex ThumbnailCache::imagesLock;

ThumbnailCache::ThumbnailCache(QObject* parent) : QThread(parent)
{
    FileCache::registerMetaTypes();
    updateCacheSize();
}

// A QThread must not be destroyed while it runs, so the worker is ended first.
ThumbnailCache::~ThumbnailCache()
{
    stopAndWait();
}

// Only queues: a running thread picks the request up, otherwise it waits until request() starts
// one.
void ThumbnailCache::addRequest(int row, id file)
{
    QMutexLocker locker(&incomingLock);
    incoming << Request{row, file};
}

void ThumbnailCache::request(int row, id file)
{
    bool needStart = false;
    {
        QMutexLocker locker(&incomingLock);
        incoming << Request{row, file};
        // A run that was told to stop ends without taking this request, so start anew.
        if (!active || stopRequested.load()) {
            active = true;
            needStart = true;
        }
    }
    if (needStart) {
        // Waits with incomingLock released, because the ending run may need that lock to finish.
        wait();
        stopRequested = false;
        start(QThread::InheritPriority);
    }
}

void ThumbnailCache::stop()
{
    stopRequested = true;
    {
        QMutexLocker locker(&queueLock);
        queue.clear();
    }
    QMutexLocker locker(&incomingLock);
    incoming.clear();
}

void ThumbnailCache::stopAndWait()
{
    stop();
    wait();
}

bool ThumbnailCache::takeRequests()
{
    QMutexLocker queueLocker(&queueLock);
    QMutexLocker incomingLocker(&incomingLock);
    // Drops the old backlog before the new requests are added, so the newest ones survive.
    if (queue.size() > queueLimit)
        queue.clear();
    queue << incoming;
    incoming.clear();
    return !queue.isEmpty();
}

QList<ThumbnailCache::Request> ThumbnailCache::queuedRequests() const
{
    QMutexLocker locker(&queueLock);
    return queue;
}

void ThumbnailCache::run()
{
    stopRequested = false;
    for (;;) {
        if (stopRequested) {
            qCDebug(lcFiles) << "ThumbnailCache::run(): STOPPED.";
            return;
        }
        if (!takeRequests()) {
            QMutexLocker locker(&incomingLock);
            // Looks again under the lock that request() holds while adding: a request is either
            // seen here or finds active false and starts a new run.
            if (incoming.isEmpty()) {
                active = false;
                return;
            }
            continue;
        }
        Request next;
        {
            QMutexLocker locker(&queueLock);
            if (queue.isEmpty())
                continue;
            next = queue.takeFirst();
        }
        const QSharedPointer<File> record = FileCache::sharedFileAt(next.file);
        if (!record || !record->hasThumbnail)
            continue;
        if (load(next.file, false))
            emit thumbnailLoaded(next.file, next.row);
    }
}

// Centres the image on a transparent square: one 20 pixels too narrow starts at x = 10, one 20
// pixels too wide at x = -10, which crops both sides. A null image gives an empty square.
QImage ThumbnailCache::padToThumbnail(const QImage& image)
{
    if (image.width() == thumbnailSize && image.height() == thumbnailSize)
        return image;
    QImage padded(thumbnailSize, thumbnailSize, QImage::Format_ARGB32);
    padded.fill(Qt::transparent);
    if (!image.isNull()) {
        QPainter painter(&padded);
        painter.drawImage((thumbnailSize - image.width()) / 2, (thumbnailSize - image.height()) / 2, image);
    }
    return padded;
}

bool ThumbnailCache::load(id file, bool force)
{
    qCDebug(lcFiles) << "ThumbnailCache::load(id,bool)" << file;
    // Without force, a cached image counts as not loaded, so run() emits no signal for it.
    if (!force && contains(file))
        return false;
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return false;
    QImage image;
    {
        QSqlQuery q = sharedDatabase->query(
            QStringLiteral("SELECT thumbnail FROM files NATURAL JOIN thumbnails WHERE file_id=%1;").arg(file), true);
        if (q.isValid())
            image.loadFromData(q.value(0).toByteArray(), "PNG");
    }
    // A missing or unreadable thumbnail is cached as an empty square too, which spares another
    // query.
    image = padToThumbnail(image);
    QMutexLocker locker(&imagesLock);
    if (stopRequested) {
        qCDebug(lcFiles) << "ThumbnailCache::load(): STOPPED";
        return false;
    }
    // The cache owns the image and may delete it on any insert. Each costs 1, so the capacity is a
    // number of images.
    images.insert(file, new QImage(image), 1);
    return true;
}

QImage ThumbnailCache::thumbnail(id file)
{
    QMutexLocker locker(&imagesLock);
    const QImage* image = images.object(file);
    // Copies under the lock, since the cached object can be deleted once it is released.
    return image ? *image : QImage();
}

bool ThumbnailCache::contains(id file)
{
    QMutexLocker locker(&imagesLock);
    return images.contains(file);
}

void ThumbnailCache::removeThumbnail(id file)
{
    QMutexLocker locker(&imagesLock);
    images.remove(file);
}

void ThumbnailCache::removeThumbnails(const idList& files)
{
    QMutexLocker locker(&imagesLock);
    for (id file : files)
        images.remove(file);
}

void ThumbnailCache::removeThumbnails(const QList<File*>& files)
{
    idList ids;
    for (const File* record : files)
        if (record)
            ids << record->id;
    removeThumbnails(ids);
}

void ThumbnailCache::clearImages()
{
    QMutexLocker locker(&imagesLock);
    images.clear();
}

void ThumbnailCache::updateCacheSize()
{
    const int size = QSettings().value(thumbnailCacheSizeKey, defaultThumbnailCacheSize).toInt();
    QMutexLocker locker(&imagesLock);
    // A smaller limit evicts images at once; negative settings count as 0, which keeps none.
    images.setMaxCost(qMax(0, size));
}

int ThumbnailCache::cacheCapacity()
{
    QMutexLocker locker(&imagesLock);
    return images.maxCost();
}

int ThumbnailCache::cachedCount()
{
    QMutexLocker locker(&imagesLock);
    return images.count();
}
