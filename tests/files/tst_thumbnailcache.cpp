/*
 * Follows thumbnails from picture bytes to the rows that show them: scaling and padding to 128 x
 * 128, loading from the database, the queue of requests, the bounded cache and the repaint by the
 * model. A request carries a row and a file id, a thread loads the image into the cache, and
 * thumbnailLoaded reports the id and the row. The images are reached through static functions and
 * outlast a single ThumbnailCache object, so init() resets the limit and empties the cache before
 * each test function. The stored files are made once and shared.
 */
#include "testmain.h"

#include <QSettings>
#include <QSignalSpy>

#include "files/thumbnailconstants.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/thumbnailcache.h"
#include "files/thumbnailwriter.h"
#include "imagefixtures.h"
#include "filesfixture.h"
#include "queuedsignalspy.h"

namespace {
// A single flat colour lets one pixel tell whether a place belongs to the picture or to the
// transparent padding.
QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}
} // namespace

class TestThumbnailCache : public QObject
{
    Q_OBJECT
    FilesFixture fixture;

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.open());
        FileCache::loadIcons();
        // The row is reused for the files below; only the name and the thumbnail change between
        // them.
        FilesFixture::Row row;
        row.name = "wide.png";
        row.thumbnail = filled(100, 60, Qt::red);
        fixture.addFile(1, row);
        row.name = "big.png";
        row.thumbnail = filled(200, 100, Qt::blue);
        fixture.addFile(2, row);
        row.name = "exact.png";
        row.thumbnail = filled(128, 128, Qt::green);
        fixture.addFile(3, row);
        // Added by name alone, without a picture. The update at the end points it to thumbnail
        // 777, so a load follows a reference that leads nowhere.
        fixture.addFile(4, "plain.txt");
        // Ten files, more than the limit of 5 that cacheIsBoundedBySetting() sets, so that loading
        // them all forces evictions.
        for (id file = 10; file < 20; ++file) {
            row.name = QString("n%1.png").arg(file);
            row.thumbnail = filled(16, 16, Qt::black);
            fixture.addFile(file, row);
        }
        // A file whose thumbnail row is gone.
        fixture.run("UPDATE files SET thumbnail_id=777 WHERE file_id=4;");
    }
    void init()
    {
        // The setting goes first, since updateCacheSize() then returns to the default; otherwise a
        // limit of 2 left by cacheIsBoundedBySetting() would carry over into later tests.
        QSettings().remove(thumbnailCacheSizeKey);
        ThumbnailCache::updateCacheSize();
        ThumbnailCache::clearImages();
    }

    void paddingGeometry()
    {
        const QImage padded = ThumbnailCache::padToThumbnail(filled(100, 60, Qt::red));
        QCOMPARE(padded.size(), QSize(128, 128));
        // The margins are (128 - 100) / 2 = 14 and (128 - 60) / 2 = 34, so the picture covers
        // columns 14 to 113 and rows 34 to 93. The checks take the opposite corner pixels and
        // their neighbours just outside.
        QCOMPARE(padded.pixelColor(14, 34), QColor(Qt::red));
        QCOMPARE(padded.pixelColor(113, 93), QColor(Qt::red));
        QCOMPARE(qAlpha(padded.pixel(13, 34)), 0);
        QCOMPARE(qAlpha(padded.pixel(14, 33)), 0);
        QCOMPARE(qAlpha(padded.pixel(114, 93)), 0);
        QCOMPARE(qAlpha(padded.pixel(113, 94)), 0);
        for (QPoint corner : {QPoint(0, 0), QPoint(127, 0), QPoint(0, 127), QPoint(127, 127)})
            QCOMPARE(qAlpha(padded.pixel(corner)), 0);
        // A larger picture is cut evenly on both sides.
        const QImage cut = ThumbnailCache::padToThumbnail(filled(200, 100, Qt::blue));
        // In width (128 - 200) / 2 = -36, so 36 columns are lost on each side and the picture
        // reaches column 0. In height (128 - 100) / 2 = 14, so it covers rows 14 to 113.
        QCOMPARE(cut.pixelColor(0, 14), QColor(Qt::blue));
        QCOMPARE(qAlpha(cut.pixel(0, 13)), 0);
        QCOMPARE(qAlpha(cut.pixel(0, 114)), 0);
        // No picture at all: a transparent thumbnail.
        const QImage empty = ThumbnailCache::padToThumbnail(QImage());
        QCOMPARE(empty.size(), QSize(128, 128));
        QCOMPARE(qAlpha(empty.pixel(64, 64)), 0);
    }

    // A thumbnail shows the picture upright, as its EXIF orientation says; a picture whose
    // decoding would take too much memory gets none (black grey pixels at 20,000 x 20,000
    // take 2 MB as PNG and 400 MB decoded).
    void madeThumbnails_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("picture"); // the size of the picture in the thumbnail; empty: none
        QTest::addColumn<bool>("redAbove"); // else red on the left
        // Left half red, right half blue, 64 x 32 as stored.
        QImage halves(64, 32, QImage::Format_RGB32);
        halves.fill(Qt::blue);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                halves.setPixel(x, y, qRgb(255, 0, 0));
        QTest::newRow("upright") << ImageFixtures::jpegWithOrientation(halves, 1) << QSize(128, 64) << false;
        // Orientation 6 asks for a quarter turn clockwise: the stored 64 x 32 becomes 32 x 64, is
        // enlarged to 64 x 128, and the red left half ends up on top.
        QTest::newRow("to be turned clockwise") << ImageFixtures::jpegWithOrientation(halves, 6) << QSize(64, 128)
                                                << true;
        // The empty size tells madeThumbnails() to expect a null image; it returns before the last
        // column matters.
        QTest::newRow("huge grey PNG") << ImageFixtures::hugePng(20000, 20000) << QSize() << false;
    }
    void madeThumbnails()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, picture);
        QFETCH(bool, redAbove);
        const QImage thumb = ThumbnailWriter::makeImage(bytes);
        if (picture.isEmpty()) {
            QVERIFY(thumb.isNull());
            return;
        }
        QCOMPARE(thumb.size(), QSize(128, 128));
        // Where the picture should lie when centred: a size of 128 x 64 starts at (0, 32), one of
        // 64 x 128 at (32, 0).
        const QRect area(QPoint((128 - picture.width()) / 2, (128 - picture.height()) / 2), picture);
        QVERIFY(qAlpha(thumb.pixel(area.left() + 2, area.top() + 2)) == 255);
        QVERIFY(qAlpha(thumb.pixel(area.right() - 2, area.bottom() - 2)) == 255);
        // A picture that fills the width has no margin here, and column -1 would be outside the
        // image; the same holds for the top.
        if (area.left() > 0)
            QCOMPARE(qAlpha(thumb.pixel(area.left() - 1, 64)), 0);
        if (area.top() > 0)
            QCOMPARE(qAlpha(thumb.pixel(64, area.top() - 1)), 0);
        const QRgb first = thumb.pixel(area.left() + 4, area.top() + 4);
        const QRgb last = thumb.pixel(area.right() - 4, area.bottom() - 4);
        // Limits instead of exact colours, because JPEG compression and scaling shift the values a
        // little.
        QVERIFY(qRed(first) > 180 && qBlue(first) < 80);
        QVERIFY(qBlue(last) > 180 && qRed(last) < 80);
        // The first and last corners are red and blue in both layouts, so they cannot show a
        // missing turn. The third corner can: bottom left is red only when red is on the left, top
        // right only when red is above.
        const QRgb opposite = redAbove ? thumb.pixel(area.right() - 4, area.top() + 4)   // top right
                                       : thumb.pixel(area.left() + 4, area.bottom() - 4); // bottom left
        QVERIFY(qRed(opposite) > 180 && qBlue(opposite) < 80);
    }

    void loadsStoredThumbnails()
    {
        ThumbnailCache thumbnails;
        QVERIFY(thumbnails.load(1, false));
        const QImage image = ThumbnailCache::thumbnail(1);
        QCOMPARE(image.size(), QSize(128, 128));
        QCOMPARE(image.pixelColor(64, 64), QColor(Qt::red));
        QCOMPARE(qAlpha(image.pixel(13, 64)), 0);
        // Cached: nothing to do unless forced.
        QVERIFY(!thumbnails.load(1, false));
        QVERIFY(thumbnails.load(1, true));
        // A stored thumbnail of the exact size comes back as it is.
        QVERIFY(thumbnails.load(3, false));
        // The picture fills the whole square, so even the corner is green and there is no padding.
        QCOMPARE(ThumbnailCache::thumbnail(3).pixelColor(0, 0), QColor(Qt::green));
        // A missing thumbnail row gives a transparent thumbnail, cached like any other.
        QVERIFY(thumbnails.load(4, false));
        QCOMPARE(qAlpha(ThumbnailCache::thumbnail(4).pixel(64, 64)), 0);
        ThumbnailCache::removeThumbnails(idList{1, 3});
        QVERIFY(!ThumbnailCache::contains(1));
        QVERIFY(!ThumbnailCache::contains(3));
        QVERIFY(ThumbnailCache::contains(4));
    }

    void queueLimit()
    {
        // The requests are added and taken on the test's own thread, so the queue can be counted
        // exactly. The limit looks at what already waits: 70 waiting still admit one more, 71 are
        // thrown away and only the newest request remains.
        ThumbnailCache thumbnails;
        for (int row = 0; row < 70; ++row)
            thumbnails.addRequest(row, id(row));
        QVERIFY(thumbnails.takeRequests());
        QCOMPARE(thumbnails.queuedRequests().size(), 70);
        // 70 waiting: a new request is appended behind them.
        thumbnails.addRequest(70, 70);
        QVERIFY(thumbnails.takeRequests());
        QCOMPARE(thumbnails.queuedRequests().size(), 71);
        QCOMPARE(thumbnails.queuedRequests().last().row, 70);
        // 71 waiting: they are dropped before the new one is taken.
        thumbnails.addRequest(500, 500);
        QVERIFY(thumbnails.takeRequests());
        QCOMPARE(thumbnails.queuedRequests(), (QList<ThumbnailCache::Request>{{500, 500}}));
        // After a stop, takeRequests() reports false instead of true.
        thumbnails.stop();
        QVERIFY(!thumbnails.takeRequests());
    }

    void cacheIsBoundedBySetting()
    {
        QCOMPARE(ThumbnailCache::cacheCapacity(), defaultThumbnailCacheSize);
        QSettings().setValue(thumbnailCacheSizeKey, 5);
        ThumbnailCache::updateCacheSize();
        QCOMPARE(ThumbnailCache::cacheCapacity(), 5);
        ThumbnailCache thumbnails;
        // Files 10 to 19 pass through a cache of 5, which leaves the last five loaded, 15 to 19.
        for (id file = 10; file < 20; ++file)
            QVERIFY(thumbnails.load(file, false));
        QCOMPARE(ThumbnailCache::cachedCount(), 5);
        for (id file = 15; file < 20; ++file)
            QVERIFY(ThumbnailCache::contains(file));
        // Lowering the setting evicts the least recently used at once.
        ThumbnailCache::thumbnail(15);
        // Reading an image counts as using it. Files 15 and 16 were the oldest of the five; now
        // they are the most recent, so shrinking to 2 drops 17, 18 and 19. Without these reads 18
        // and 19 would stay.
        ThumbnailCache::thumbnail(16);
        QSettings().setValue(thumbnailCacheSizeKey, 2);
        ThumbnailCache::updateCacheSize();
        QCOMPARE(ThumbnailCache::cachedCount(), 2);
        QVERIFY(ThumbnailCache::contains(15));
        QVERIFY(ThumbnailCache::contains(16));
    }

    void fileWithoutThumbnailFlagGivesNoSignal()
    {
        // The sixth argument is the thumbnail flag. With false the request ends without a signal
        // and without a cached image, although load() called directly caches a transparent one for
        // this file.
        FileCache::insert(4, new File(4, 0, 0, 0, 0, false, "plain.txt", "", "", "", ""));
        ThumbnailCache thumbnails;
        QueuedSignalSpy loaded(&thumbnails, &ThumbnailCache::thumbnailLoaded);
        thumbnails.request(0, 4);
        // The thread has to finish and the events have to be processed before the count; otherwise
        // zero could merely mean that a signal had not arrived yet.
        QVERIFY(thumbnails.wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(loaded.count(), 0);
        QVERIFY(!ThumbnailCache::contains(4));
    }

    void requestedRowsArriveWithTheirFileId()
    {
        FileCache::clear();
        ThumbnailCache thumbnails;
        QueuedSignalSpy loaded(&thumbnails, &ThumbnailCache::thumbnailLoaded);
        FileCache::insert(1, new File(1, 0, 0, 0, 0, true, "wide.png", "", "", "", ""));
        FileCache::insert(3, new File(3, 0, 0, 0, 0, true, "exact.png", "", "", "", ""));
        // The rows 7 and 8 belong to no model; they are handed back unchanged as the signal's
        // second argument, in the order of the requests.
        thumbnails.request(7, 1);
        thumbnails.request(8, 3);
        QTRY_COMPARE(loaded.count(), 2);
        QCOMPARE(loaded.at(0).at(0).value<id>(), id(1));
        QCOMPARE(loaded.at(0).at(1).toInt(), 7);
        QCOMPARE(loaded.at(1).at(0).value<id>(), id(3));
        // The thread ended by itself; a new request starts it again.
        QVERIFY(thumbnails.wait(5000));
        // Taken out of the cache so that the repeated request has something to load.
        ThumbnailCache::removeThumbnail(1);
        thumbnails.request(9, 1);
        QTRY_COMPARE(loaded.count(), 3);
    }

    void imageDecodedAfterAStopIsDropped()
    {
        ThumbnailCache::clearImages();
        ThumbnailCache thumbnails;
        QueuedSignalSpy loaded(&thumbnails, &ThumbnailCache::thumbnailLoaded);
        // Stopping first and then calling load() directly gives the same situation as a stop
        // during decoding, without depending on the timing of a real thread.
        thumbnails.stop();
        // What a run in flight does after the stop: the image is read but not kept.
        QVERIFY(!thumbnails.load(1, false));
        QVERIFY(!ThumbnailCache::contains(1));
        // The next request starts a new run, which clears the stop.
        FileCache::insert(1, new File(1, 0, 0, 0, 0, true, "wide.png", "", "", "", ""));
        thumbnails.request(0, 1);
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(ThumbnailCache::contains(1));
    }

    void modelShowsThumbnailOnTheNextPaint()
    {
        FileCache::clear();
        ContentsModel model(nullptr, nullptr);
        model.iconMode = true;
        model.query(FilesFixture::rangeQuery(1, 1));
        QTRY_COMPARE(model.rowCount(), 1);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // Created after the records have arrived, so that their own dataChanged signals are not
        // taken for the thumbnail's.
        QSignalSpy changed(&model, &ContentsModel::dataChanged);
        const QModelIndex name = model.index(0, 1);
        // The first call finds no cached image: it answers with the loading picture and causes the
        // thumbnail to be fetched. The dataChanged that follows makes a view ask again.
        const QImage first = model.data(name, Qt::DecorationRole).value<QPixmap>().toImage();
        // Images in different formats can compare as unequal even when they look the same, so the
        // expected one is converted first.
        QCOMPARE(first, QImage(":/icons/loadingthumbnail.png").convertToFormat(first.format()));
        QTRY_VERIFY(changed.count() > 0);
        QVERIFY(ThumbnailCache::contains(1));
        const QImage second = model.data(name, Qt::DecorationRole).value<QPixmap>().toImage();
        QCOMPARE(second.pixelColor(64, 64), QColor(Qt::red));
    }

    void thumbnailSignalForAnotherFileTouchesNoRow()
    {
        // The model shows files 10 to 12 only, so a signal for file 1 matches none of its rows
        // even though it names row 0.
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(10, 12));
        QTRY_COMPARE(model.rowCount(), 3);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QSignalSpy changed(&model, &ContentsModel::dataChanged);
        // Row 0 now holds another file; the file named is not shown.
        emit model.thumbnailThread()->thumbnailLoaded(1, 0);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        // The file moved to another row: that row is repainted.
        const int row = model.rowOf(12);
        // The row sent is wrong on purpose: 1 if the file is in row 0, otherwise 0. The repaint
        // must still name the file's present row, so the model has to go by the id.
        emit model.thumbnailThread()->thumbnailLoaded(12, row == 0 ? 1 : 0);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), row);
    }
};

TOVIK_TEST_MAIN(TestThumbnailCache)
#include "tst_thumbnailcache.moc"
