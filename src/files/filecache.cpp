/*
 * Keeps the file records in one table behind a mutex and composes the pictures shown for them. The
 * static functions reach the single cache through instance(). A record that is replaced or dropped
 * moves to the retired list, and queueRelease() posts releaseRetired(), which frees the list in
 * the cache's own thread, outside the lock. Pictures start from a thumbnail or a kind icon, onto
 * which decoration() paints the missing and link marks; loadIcons() has to run first for the icons
 * and marks to appear.
 */
#include "files/filecache.h"
#include "files/fileslog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPainter>
#include <QThread>

#include "files/thumbnailconstants.h"
#include "files/contentsmodel.h"
#include "files/missingfiles.h"
#include "files/thumbnailcache.h"
#include "resources/tovikresources.h"

namespace {
// Stands before the cache object because that object's constructor reads and sets it.
FileCache* currentCache = nullptr;
// The one cache of the program, constructed before main() runs.
FileCache theFileCache;
}

FileCache::FileCache()
{
    if (currentCache)
        qCDebug(lcFiles) << "MULTIPLE FILECACHE INSTANCES!";
    currentCache = this;
}

FileCache::~FileCache()
{
    // A later instance may have taken the pointer over; it is then left alone.
    if (currentCache == this)
        currentCache = nullptr;
}

FileCache* FileCache::instance()
{
    return currentCache;
}

void FileCache::registerMetaTypes()
{
    // Queued connections copy their arguments through the meta-type system, which has to know
    // these types by name at run time.
    qRegisterMetaType<id>("id");
    qRegisterMetaType<idList>("idList");
    qRegisterMetaType<indexRange>("indexRange");
    qRegisterMetaType<listPair>("listPair");
    qRegisterMetaType<QSet<id>>("QSet<id>");
    qRegisterMetaType<QList<File*>>("QList<File*>");
}

bool FileCache::contains(id file)
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    return c->files.find(file);
}

// The lock covers the lookup, not the use of the record afterwards. What keeps the plain pointer
// good for a while is that dropped records wait in the retired list.
File* FileCache::fileAt(id file)
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    const QSharedPointer<File>* entry = c->files.find(file);
    return entry ? entry->data() : nullptr;
}

QSharedPointer<File> FileCache::sharedFileAt(id file)
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    const QSharedPointer<File>* entry = c->files.find(file);
    // The reference is copied while the lock is held, so no other thread can drop the last one
    // between the lookup and the copy.
    return entry ? *entry : QSharedPointer<File>();
}

void FileCache::insert(id file, File* record)
{
    // The new shared pointer becomes the owner: the caller must not delete the record, nor pass
    // the same plain pointer again, which would start a second reference count.
    insert(file, QSharedPointer<File>(record));
}

void FileCache::insert(id file, const QSharedPointer<File>& record)
{
    if (!record) {
        // Called before the lock is taken here, because dropEntries() takes the same non-recursive
        // mutex.
        dropEntries({file});
        return;
    }
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    if (record->id != file) {
        qCWarning(lcFiles) << "FileCache::insert(): the record of file" << record->id << "is not stored as file" << file;
        // Released like a dropped record, so that a plain pointer to it stays valid as long.
        c->retired << record;
        c->queueRelease();
        return;
    }
    QSharedPointer<File> replaced = c->files.insert(record);
    // Storing the same record again hands it back as the replaced one; it is still in use and must
    // not be retired.
    if (replaced && replaced != record) {
        c->retired << std::move(replaced);
        c->queueRelease();
    }
}

bool FileCache::insertIfAbsent(id file, const QSharedPointer<File>& record)
{
    // A refused record is not retired here, unlike in insert(): the caller still holds its
    // reference and decides what becomes of it.
    if (!record || record->id != file) {
        qCWarning(lcFiles) << "FileCache::insertIfAbsent(): a record that is not that of file" << file;
        return false;
    }
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    return c->files.insertIfAbsent(record);
}

void FileCache::reserve(int records)
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    c->files.reserve(records);
}

void FileCache::remove(const QList<File*>& records)
{
    // Entries are dropped by id, so an entry goes even if it now holds a newer record than the one
    // passed. Null pointers are skipped.
    idList ids;
    for (File* record : records)
        if (record)
            ids << record->id;
    remove(ids);
}

void FileCache::remove(const idList& ids)
{
    // The entries go; the records stay with whoever holds them (a file operation keeps the
    // records of its selection across its dialogs) and, for plain pointers of the GUI
    // thread, until the next turn of its event loop.
    dropEntries(ids);
}

void FileCache::removeAndDelete(const idList& ids)
{
    // The records of these files are stale: the cache gives them up with their entries,
    // and each is freed once no thread holds it any more.
    dropEntries(ids);
}

void FileCache::dropEntries(const idList& ids)
{
    // One lock spans the whole list, so other threads see either all of these entries or none of
    // them. Ids without an entry are passed over.
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    for (id file : ids) {
        QSharedPointer<File> dropped = c->files.take(file);
        if (dropped)
            c->retired << std::move(dropped);
    }
    c->queueRelease();
}

// Forgets the missing marks as well as the records, which is the difference from dropAllRecords().
void FileCache::clear()
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    c->files.takeAll(&c->retired);
    c->queueRelease();
    MissingFiles::instance()->clear();
}

void FileCache::dropAllRecords()
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    c->files.takeAll(&c->retired);
    c->queueRelease();
}

int FileCache::count()
{
    FileCache* c = instance();
    QMutexLocker locker(&c->lock);
    return c->files.size();
}

void FileCache::notifyFilesModified(const idList& ids)
{
    // Dropped before the signal goes out, so that a receiver that reads a file again does not get
    // the stale record. The lock is free again by then, and receivers may call the cache.
    removeAndDelete(ids);
    emit instance()->filesModified(ids);
}

void FileCache::queueRelease()
{
    if (retired.isEmpty())
        return;
    // At most one release is pending at a time. Without an application object nothing is posted
    // and the flag stays off, so the records wait for a later call that can post.
    if (!releaseQueued && QCoreApplication::instance()) {
        releaseQueued = true;
        QMetaObject::invokeMethod(this, &FileCache::releaseRetired, Qt::QueuedConnection);
    }
}

void FileCache::releaseRetired()
{
    // Freeing 100,000 records at once held the window's thread for a few hundred ms after a
    // reload: they go in slices, one per turn of the event loop.
    constexpr int releaseSlice = 8192;
    // Declared outside the locked block so that it is destroyed after the lock is released;
    // freeing the records then holds up no other thread.
    QVector<QSharedPointer<File>> released;
    {
        QMutexLocker locker(&lock);
        if (retired.size() <= releaseSlice) {
            released.swap(retired);
            releaseQueued = false;
        } else {
            // With 20,000 retired records the first turn takes 8,192 and leaves 11,808, the second
            // leaves 3,616, and the third takes the rest and clears the flag. The flag stays set
            // here because the next turn is posted below.
            released.reserve(releaseSlice);
            // The slice comes from the end, so the resize cuts off just the emptied pointers and
            // nothing has to be moved up.
            const int kept = retired.size() - releaseSlice;
            for (int i = kept; i < retired.size(); ++i)
                released << std::move(retired[i]);
            retired.resize(kept);
            QMetaObject::invokeMethod(this, &FileCache::releaseRetired, Qt::QueuedConnection);
        }
    }
    // The references are dropped here, outside the lock.
}

void FileCache::markAsMissing(const idList& ids)
{
    qCDebug(lcFiles) << "markAsMissing()" << ids;
    // Marked before the signal, so that views that repaint on it already find the mark.
    MissingFiles::instance()->addFiles(QSet<id>(ids.begin(), ids.end()));
    emit filesModified(ids);
}

void FileCache::markAsFound(const QSet<id>& ids)
{
    // Asked before the removal, after which the marks would be gone.
    const bool all = MissingFiles::instance()->containsAll(ids);
    MissingFiles::instance()->removeFiles(ids);
    if (all)
        emit filesModified(ids.values());
}

void FileCache::loadIcons()
{
    initTovikResources();
    FileCache* c = instance();
    // The position is the kind number that File::detectKind() sets: kind 1 loads
    // ":/icons/pdf.png".
    static const char* const kindNames[] = {"paper", "pdf", "word", "excel", "music", "video"};
    // The holders are created once; a further call loads the pictures into the same objects.
    if (!c->kindIcons)
        c->kindIcons = new QHash<int, QPixmap>;
    for (int k = 0; k < 6; ++k)
        c->kindIcons->insert(k, QPixmap(QStringLiteral(":/icons/%1.png").arg(QLatin1String(kindNames[k]))));
    if (!c->loadingThumbnail)
        c->loadingThumbnail = new QPixmap;
    if (!c->missingMark)
        c->missingMark = new QPixmap;
    if (!c->linkMark)
        c->linkMark = new QPixmap;
    c->loadingThumbnail->load(QStringLiteral(":/icons/loadingthumbnail.png"), "PNG");
    c->missingMark->load(QStringLiteral(":/icons/missing.png"), "PNG");
    c->linkMark->load(QStringLiteral(":/icons/linkIcon.png"), "PNG");
}

QPixmap FileCache::kindIcon(int kind)
{
    FileCache* c = instance();
    if (!c->kindIcons)
        return QPixmap();
    // A kind without an entry gives a null pixmap, as does a call before loadIcons().
    return c->kindIcons->value(kind);
}

QPixmap FileCache::thumbnailPixmap(const File* file, ThumbnailCache* thumbnails, int row)
{
    FileCache* c = instance();
    if (file->hasThumbnail) {
        const QImage image = ThumbnailCache::thumbnail(file->id);
        if (!image.isNull())
            return QPixmap::fromImage(image);
        // The image is not at hand yet: it is requested for this row and the loading picture
        // stands in. Without a thumbnail cache the loading picture is returned and nothing is
        // requested.
        if (thumbnails)
            thumbnails->request(row, file->id);
        return c->loadingThumbnail ? *c->loadingThumbnail : QPixmap();
    }
    return kindIcon(file->kind);
}

QPoint FileCache::missingMarkPosition()
{
    FileCache* c = instance();
    const int width = c->missingMark ? c->missingMark->width() : 0;
    // Centres the mark: an edge of 100 and a mark 20 wide give 50 - 10 = 40. The same value serves
    // as y, so the mark is centred vertically too if it is square.
    const int x = thumbnailSize / 2 - width / 2;
    return QPoint(x, x);
}

QPoint FileCache::linkMarkPosition(bool iconMode)
{
    // With an edge of 100 the mark starts at x = 80 in icon mode and at x = 42 otherwise, 4 pixels
    // from the top in both.
    return QPoint(iconMode ? thumbnailSize - 20 : thumbnailSize / 2 - 8, 4);
}

QVariant FileCache::decoration(const File* file, ThumbnailCache* thumbnails, int row)
{
    if (!file) {
        qCWarning(lcFiles) << "*** data(): Serious error: null pointer returned from fileAt";
        return QVariant();
    }
    FileCache* c = instance();
    // This may share its data with a kind icon or the loading picture. Painting on it detaches it
    // first, so the marks do not end up on the shared original.
    QPixmap pixmap = thumbnailPixmap(file, thumbnails, row);
    const bool missing = MissingFiles::instance()->contains(file->id);
    // A file counts as linked here when both of its paths are set.
    const bool linked = !file->absolutePath.isEmpty() && !file->relativePath.isEmpty();
    // A painter cannot begin on a null pixmap, so that case is returned unmarked.
    if ((missing || linked) && !pixmap.isNull()) {
        QPainter painter(&pixmap);
        if (missing && c->missingMark)
            painter.drawPixmap(missingMarkPosition(), *c->missingMark);
        if (linked && c->linkMark) {
            // The mode is read from the first contents model; with no model the mark takes its
            // place for the other mode.
            const bool iconMode = !ContentsModel::instances.isEmpty() && ContentsModel::instances.first()->iconMode;
            painter.drawPixmap(linkMarkPosition(iconMode), *c->linkMark);
        }
    }
    return pixmap;
}
