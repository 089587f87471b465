/*
 * Checks the process-wide cache of File records, the table that stores them, the set of files
 * marked as missing and the pictures drawn for a record. Cache and marks are shared by all the
 * tests, so init() empties them before each one. The rule behind many of the tests is that a
 * removed record can no longer be found at once, yet its memory stays valid in the GUI thread
 * until the event loop turns. The tests therefore read old pointers before events run, and use
 * weak pointers to see when a record is really gone.
 */
#include "testmain.h"

#include <algorithm>

#include <QSignalSpy>

#include "files/thumbnailconstants.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/filetable.h"
#include "files/missingfiles.h"
#include "files/thumbnailcache.h"

namespace {
// Makes a record on the heap with zero size, dates and load id. Whoever receives it, the cache or
// a QSharedPointer, takes over ownership, so the tests never delete one themselves.
File* record(id file, const QString& name = QStringLiteral("f.txt"), const QString& absolute = QString(),
             const QString& relative = QString(), bool thumbnail = false)
{
    return new File(file, 0, 0, 0, 0, thumbnail, name, QString(), QString(), absolute, relative);
}

// Gives the braces a definite type, and its parentheses keep the commas inside from splitting the
// arguments of the test macros.
QSet<id> setOf(std::initializer_list<id> ids)
{
    return QSet<id>(ids);
}
} // namespace

class TestFileCache : public QObject
{
    Q_OBJECT
private slots:
    // Runs once, ahead of all tests. A QSignalSpy can store signal arguments only if their types
    // are registered, and the icon tests compare pictures that must be loaded by then.
    void initTestCase()
    {
        FileCache::registerMetaTypes();
        FileCache::loadIcons();
    }
    // Qt Test calls this before each test and before each row of a table. Processing events after
    // the clear lets releases that are still pending from the previous run go ahead.
    void init()
    {
        FileCache::clear();
        QCoreApplication::processEvents();
    }

    void insertReplaceRemove()
    {
        QVERIFY(!FileCache::contains(1));
        QVERIFY(!FileCache::fileAt(1));
        File* a = record(1, "a");
        FileCache::insert(1, a);
        QVERIFY(FileCache::contains(1));
        QCOMPARE(FileCache::fileAt(1), a);

        // A replaced record stays valid in the GUI thread until the event loop turns.
        File* b = record(1, "b");
        FileCache::insert(1, b);
        QCOMPARE(FileCache::fileAt(1), b);
        QCOMPARE(a->name, QString("a"));

        // The loading thread's insertion keeps a record already held.
        QVERIFY(!FileCache::insertIfAbsent(1, QSharedPointer<File>(record(1, "c"))));
        // The refused record "c" must not have replaced "b".
        QCOMPARE(FileCache::fileAt(1)->name, QString("b"));

        FileCache::insert(2, record(2));
        FileCache::insert(3, record(3));
        // Ids without a record, such as 99, are skipped, and so is a null pointer in the list of
        // records below.
        FileCache::remove(idList{2, 99});
        QVERIFY(!FileCache::contains(2));
        FileCache::remove(QList<File*>{FileCache::fileAt(3), nullptr});
        QVERIFY(!FileCache::contains(3));
        // Of the records 1, 2 and 3 only the first was never removed.
        QCOMPARE(FileCache::count(), 1);
    }

    // The cache's table against a plain hash through many insertions, replacements and
    // removals (removal moves later entries back; ids chosen to collide as well as not).
    void tableFollowsEveryChange_data()
    {
        // The step sets how the ids are spread. With 4096 all ids share their low 12 bits, and
        // with 1 << 32 their low 32 bits, so a table that picked slots from the low bits alone
        // would put them all in one place.
        QTest::addColumn<quint64>("step");
        // Rooms made ahead for the records to come, and records stored only where absent.
        QTest::addColumn<bool>("reserved");
        QTest::newRow("consecutive ids") << quint64(1) << false;
        QTest::newRow("ids far apart") << (quint64(1) << 32) << false;
        QTest::newRow("ids of one stride") << quint64(4096) << false;
        QTest::newRow("scattered ids") << quint64(0x9E3779B97F4A7C15ull) << false;
        QTest::newRow("consecutive ids, reserved") << quint64(1) << true;
        QTest::newRow("scattered ids, reserved") << quint64(0x9E3779B97F4A7C15ull) << true;
    }
    void tableFollowsEveryChange()
    {
        QFETCH(quint64, step);
        QFETCH(bool, reserved);
        FileTable table;
        QHash<id, QSharedPointer<File>> expected;
        // Record k gets id k * step + 1: with step 4096, k = 2 gives 8193. For the scattered step
        // the product wraps around at 64 bits, but as the step is odd, different k still give
        // different values.
        auto idOf = [&](int k) { return id(quint64(k) * step + 1); };
        // Looks up all 3000 possible ids, not just the stored ones, so a removed record that can
        // still be found is noticed as well as a lost one.
        auto check = [&] {
            if (table.size() != expected.size())
                return false;
            for (int k = 0; k < 3000; ++k) {
                const QSharedPointer<File>* entry = table.find(idOf(k));
                const QSharedPointer<File> want = expected.value(idOf(k));
                // A found entry must be the very same record, not just one with an equal id. If
                // nothing is found, the hash must have nothing either; its value() gives a null
                // pointer for an absent id.
                if (entry ? *entry != want : !want.isNull())
                    return false;
            }
            return true;
        };
        // The fixed start value makes each run draw the same ids, so a failure can be repeated.
        quint32 random = 12345;
        auto nextRandom = [&](int below) {
            random = random * 1103515245u + 12345u;
            // The low bits of this kind of generator repeat after few steps, so the lowest 8 are
            // dropped. The first draw turns 12345 into 3554416254, the shift gives 13884438, and
            // modulo 3000 that leaves id number 438.
            return int((random >> 8) % quint32(below));
        };
        for (int round = 0; round < 6; ++round) {
            if (reserved) {
                // Less than is held changes nothing; then room for what comes.
                table.reserve(table.size() / 2);
                QVERIFY(check());
                // The round below makes at most 1500 insertions, so this leaves enough room for
                // them. Contents are checked after both calls because making room may move
                // entries.
                table.reserve(table.size() + 1500);
                QVERIFY(check());
            }
            // Drawing 1500 times from 3000 ids brings repeats, so a round contains replacements as
            // well as new entries.
            for (int n = 0; n < 1500; ++n) {
                const id file = idOf(nextRandom(3000));
                const QSharedPointer<File> made(record(file));
                // In the reserved rows odd turns store only where absent and even turns replace,
                // so both ways of inserting work on the same table. The hash changes only if the
                // table reported the record as stored.
                if (reserved && n % 2) {
                    const bool absent = !expected.contains(file);
                    QCOMPARE(table.insertIfAbsent(made), absent);
                    if (absent)
                        expected.insert(file, made);
                    continue;
                }
                const QSharedPointer<File> replaced = table.insert(made);
                // insert() returns the record it pushed out, or a null pointer if the id was new.
                QCOMPARE(replaced, expected.value(file));
                expected.insert(file, made);
            }
            QVERIFY(check());
            for (int n = 0; n < 1200; ++n) {
                const id file = idOf(nextRandom(3000));
                // Many of the drawn ids are not stored; taking one of those must give a null
                // pointer and change nothing, just as in the hash.
                QCOMPARE(table.take(file), expected.take(file));
            }
            QVERIFY(check());
        }
        // takeAll() hands over the records and leaves an empty table. The order of the list is not
        // laid down, so each record is looked up by its own id.
        QVector<QSharedPointer<File>> all;
        table.takeAll(&all);
        QCOMPARE(table.size(), 0);
        QVERIFY(!table.find(idOf(0)));
        QCOMPARE(all.size(), expected.size());
        for (const QSharedPointer<File>& taken : all)
            QCOMPARE(taken, expected.value(taken->id));
    }

    void insertKeysByTheRecordsId()
    {
        FileCache::insert(4, record(4, "four"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("record of file 5 is not stored as file 4"));
        File* other = record(5, "five");
        FileCache::insert(4, other);
        // The refused insertion touches neither id: file 4 keeps its record, and the other one is
        // not stored under 5 either.
        QCOMPARE(FileCache::fileAt(4)->name, QString("four"));
        QVERIFY(!FileCache::contains(5));
        // Like a removed record, it stays valid in the GUI thread until the event loop turns.
        QCOMPARE(other->name, QString("five"));
        // Storing a null pointer works as a removal of that id.
        FileCache::insert(4, QSharedPointer<File>());
        QVERIFY(!FileCache::contains(4));
    }

    void sharedRecordOutlivesRemoval()
    {
        FileCache::insert(5, record(5, "kept"));
        QSharedPointer<File> held = FileCache::sharedFileAt(5);
        // A weak pointer does not keep the record alive; it turns null when the last shared
        // pointer lets go.
        QWeakPointer<File> watch = held;
        FileCache::removeAndDelete({5});
        // Gives a delayed release the chance to run. It may drop only the cache's own share, since
        // the record is still held here.
        QCoreApplication::processEvents();
        QVERIFY(!FileCache::contains(5));
        QCOMPARE(held->name, QString("kept"));
        // This was the last share, so the record must go at once, without waiting for the event
        // loop.
        held.reset();
        QVERIFY(watch.isNull());
    }

    void removedRecordsAreReleasedInTheGuiThread()
    {
        FileCache::insert(6, record(6));
        QWeakPointer<File> watch = FileCache::sharedFileAt(6);
        // Removed from another thread: the record lives until the GUI thread's event loop.
        QThread* other = QThread::create([] { FileCache::notifyFilesModified({6}); });
        other->start();
        // Waiting blocks this thread without running its event loop. That is why the record must
        // still exist two checks further on, however long the other thread took.
        QVERIFY(other->wait(5000));
        delete other;
        QVERIFY(!FileCache::contains(6));
        QVERIFY(!watch.isNull());
        // QTRY_VERIFY keeps processing events while it waits, which is what finally lets the
        // record go.
        QTRY_VERIFY(watch.isNull());
    }

    // The records of a reload of many files are freed in slices, over turns of the event loop;
    // every one of them is freed in the end, and none before the loop turns.
    void manyDroppedRecordsAreAllReleased()
    {
        const int many = 30000;
        QVector<QWeakPointer<File>> watches;
        for (int i = 1; i <= many; ++i) {
            FileCache::insert(id(i), record(id(i)));
            watches << FileCache::sharedFileAt(id(i));
        }
        FileCache::dropAllRecords();
        QCOMPARE(FileCache::count(), 0);
        // Nothing has processed events since the drop, so the records at both ends of the list
        // must still be alive.
        QVERIFY(!watches.first().isNull() && !watches.last().isNull());
        const auto released = [&watches] {
            return std::all_of(watches.begin(), watches.end(), [](const QWeakPointer<File>& w) { return w.isNull(); });
        };
        // The second argument is a limit in milliseconds, set above the usual five seconds because
        // freeing takes many turns of the event loop. The wait ends as soon as all are released.
        QTRY_VERIFY_WITH_TIMEOUT(released(), 30000);
    }

    void notifyFilesModifiedDropsAndSignals()
    {
        QSignalSpy modified(FileCache::instance(), &FileCache::filesModified);
        FileCache::insert(7, record(7));
        FileCache::notifyFilesModified({7, 8});
        QVERIFY(!FileCache::contains(7));
        QCOMPARE(modified.count(), 1);
        // File 8 was never cached but is still reported, because listeners may show it from
        // elsewhere. The extra parentheses keep the macro from splitting the list at its comma.
        QCOMPARE(modified.at(0).at(0).value<idList>(), (idList{7, 8}));
    }

    void clearEmptiesRecordsAndMissingSilently()
    {
        FileCache::insert(1, record(1));
        MissingFiles::instance()->addFiles(setOf({1, 2}));
        // The spy is created after the marks were added, so their signal is not counted and any
        // signal seen comes from clear().
        QSignalSpy any(MissingFiles::instance(), &MissingFiles::anyMissing);
        FileCache::clear();
        QCOMPARE(FileCache::count(), 0);
        QVERIFY(MissingFiles::instance()->missingIDs().isEmpty());
        QCOMPARE(any.count(), 0);
    }

    // After another user's change every record goes (each is read again when asked for); the
    // missing marks stay, and a record a caller still holds stays valid until released.
    void dropAllRecordsKeepsMissingMarks()
    {
        FileCache::insert(1, record(1, "old name"));
        FileCache::insert(2, record(2));
        MissingFiles::instance()->addFiles(setOf({2}));
        // Created after marking file 2, so the count below covers only what dropAllRecords()
        // emits.
        QSignalSpy any(MissingFiles::instance(), &MissingFiles::anyMissing);
        File* shown = FileCache::fileAt(1);
        QWeakPointer<File> watch = FileCache::sharedFileAt(1);
        FileCache::dropAllRecords();
        QCOMPARE(FileCache::count(), 0);
        QVERIFY(!FileCache::contains(1) && !FileCache::contains(2));
        QCOMPARE(MissingFiles::instance()->missingIDs(), setOf({2}));
        QCOMPARE(any.count(), 0);
        // A plain pointer of the GUI thread stays valid until its event loop turns.
        QCOMPARE(shown->name, QStringLiteral("old name"));
        QTRY_VERIFY(watch.isNull());
        MissingFiles::instance()->clear();
    }

    void missingSet()
    {
        MissingFiles* m = MissingFiles::instance();
        QSignalSpy any(m, &MissingFiles::anyMissing);
        // The empty set is contained in any set, even when nothing is marked.
        QVERIFY(m->containsAll({}));
        m->addFiles(setOf({1, 2}));
        // The argument tells whether any marks are left after the change. takeFirst() also removes
        // the signal from the spy, so the next check reads the next one.
        QCOMPARE(any.takeFirst().at(0).toBool(), true);
        QVERIFY(m->contains(1));
        QVERIFY(m->containsAll(setOf({1, 2})));
        QVERIFY(!m->containsAll(setOf({1, 3})));
        m->removeFiles(setOf({1}));
        QCOMPARE(any.takeFirst().at(0).toBool(), true);
        // File 9 carries no mark and is ignored. Removing 2 empties the set, so the signal now
        // says false.
        m->removeFiles(setOf({2, 9}));
        QCOMPARE(any.takeFirst().at(0).toBool(), false);
        QVERIFY(m->missingIDs().isEmpty());
    }

    void markAsMissingAndFound()
    {
        FileCache* cache = FileCache::instance();
        QSignalSpy modified(cache, &FileCache::filesModified);
        QSignalSpy any(MissingFiles::instance(), &MissingFiles::anyMissing);
        FileCache::insert(1, record(1));

        // An id given twice is marked once and the list is passed on unchanged.
        cache->markAsMissing({1, 1, 2});
        QCOMPARE(modified.takeFirst().at(0).value<idList>(), (idList{1, 1, 2}));
        QCOMPARE(MissingFiles::instance()->missingIDs(), setOf({1, 2}));
        // Unlike notifyFilesModified(), marking a file as missing reports it as modified but keeps
        // its record in the cache.
        QVERIFY(FileCache::contains(1));
        QCOMPARE(any.takeFirst().at(0).toBool(), true);

        // Only some of the ids marked: the marks go, no filesModified.
        cache->markAsFound(setOf({1, 3}));
        QCOMPARE(modified.count(), 0);
        QCOMPARE(MissingFiles::instance()->missingIDs(), setOf({2}));
        QCOMPARE(any.takeFirst().at(0).toBool(), true);

        // All marked: filesModified with the ids.
        cache->markAsFound(setOf({2}));
        QCOMPARE(modified.takeFirst().at(0).value<idList>(), (idList{2}));
        QCOMPARE(any.takeFirst().at(0).toBool(), false);

        // Empty set: anyMissing with the current state and filesModified with an empty list.
        cache->markAsFound({});
        QCOMPARE(any.takeFirst().at(0).toBool(), false);
        QCOMPARE(modified.takeFirst().at(0).value<idList>(), idList());
    }

    void kindIconsAndDecoration_data()
    {
        QTest::addColumn<bool>("missing");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("iconMode");
        QTest::newRow("internal") << false << false << false;
        QTest::newRow("missing external") << true << true << false;
        QTest::newRow("linked, list mode") << false << true << false;
        QTest::newRow("linked, icon mode") << false << true << true;
        QTest::newRow("missing only") << true << false << false;
    }
    void kindIconsAndDecoration()
    {
        QFETCH(bool, missing);
        QFETCH(bool, linked);
        QFETCH(bool, iconMode);
        ContentsModel model(nullptr, nullptr);
        model.iconMode = iconMode;
        // A linked record has both an absolute and a relative path; an internal one has neither.
        File* f = record(11, "doc.pdf", linked ? "/x/doc.pdf" : QString(), linked ? "doc.pdf" : QString());
        FileCache::insert(11, f);
        if (missing)
            MissingFiles::instance()->addFiles(setOf({11}));

        // Images are equal only if their formats match too, so all of them are brought to ARGB32
        // before pixels are compared.
        const QImage plain = FileCache::kindIcon(1).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(plain, QImage(":/icons/pdf.png").convertToFormat(QImage::Format_ARGB32));
        const QImage shown = FileCache::decoration(f, nullptr, 0).value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(shown.size(), QSize(thumbnailSize, thumbnailSize));

        const QImage missingMark(":/icons/missing.png");
        const QPoint m = FileCache::missingMarkPosition();
        // Both coordinates are 64 less half the width of the mark: a mark 48 pixels wide would
        // start at 40, 40.
        QCOMPARE(m, QPoint(64 - missingMark.width() / 2, 64 - missingMark.width() / 2));
        // The centre of the missing mark (red) against the plain icon there.
        const QPoint markCentre = m + QPoint(missingMark.width() / 2, missingMark.height() / 2 + 12);
        // The same point, 12 pixels below the middle of the mark, is read from the drawn picture
        // and from the mark itself. Equal colours there mean the mark was drawn.
        const bool hasMissingMark = shown.pixel(markCentre) == missingMark.convertToFormat(QImage::Format_ARGB32)
                                                                    .pixel(missingMark.width() / 2, missingMark.height() / 2 + 12);
        QCOMPARE(hasMissingMark, missing);
        // Guards the test itself: if the plain icon had the mark's colour at this point, finding
        // that colour would prove nothing.
        QVERIFY(plain.pixel(markCentre) != shown.pixel(markCentre) || !missing);

        const QImage linkMark = QImage(":/icons/linkIcon.png").convertToFormat(QImage::Format_ARGB32);
        const QPoint l = FileCache::linkMarkPosition(iconMode);
        QCOMPARE(l, QPoint(iconMode ? 108 : 56, 4));
        bool linkDrawn = true;
        // Only fully opaque pixels of the link mark are compared, as half-transparent ones mix
        // with the icon beneath. One that differs is enough to say the mark was not drawn. In the
        // row with both marks this also shows that the missing mark does not cover the link mark.
        for (int y = 0; y < linkMark.height(); ++y)
            for (int x = 0; x < linkMark.width(); ++x)
                if (qAlpha(linkMark.pixel(x, y)) == 255 && shown.pixel(l + QPoint(x, y)) != linkMark.pixel(x, y))
                    linkDrawn = false;
        QCOMPARE(linkDrawn, linked);
        MissingFiles::instance()->clear();
    }

    void absolutePathWithoutRelativeGetsNoLinkMark()
    {
        File* f = record(12, "a.txt", "/x/a.txt", QString());
        FileCache::insert(12, f);
        const QImage shown = FileCache::decoration(f, nullptr, 0).value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
        // Comparing the whole picture with the plain icon of kind 0 rules out any mark, wherever
        // it might be drawn.
        QCOMPARE(shown, FileCache::kindIcon(0).toImage().convertToFormat(QImage::Format_ARGB32));
    }

    void nullRecordHasNoDecoration()
    {
        QTest::ignoreMessage(QtWarningMsg, "*** data(): Serious error: null pointer returned from fileAt");
        // The result is an invalid variant, not an empty picture, and the warning has to be
        // announced before the call.
        QVERIFY(!FileCache::decoration(nullptr, nullptr, 0).isValid());
    }

    void thumbnailFileWithoutCachedImageShowsLoadingPicture()
    {
        File* f = record(13, "p.png", QString(), QString(), true);
        FileCache::insert(13, f);
        // Thumbnails are held apart from the records, so one left under this id would be shown in
        // place of the loading picture.
        ThumbnailCache::removeThumbnail(13);
        const QImage loading = FileCache::thumbnailPixmap(f, nullptr, 4).toImage();
        // The pixmap decides its own pixel format, so the expected picture is converted to that
        // format before comparing. The record's thumbnail flag is what leads to this picture
        // instead of the icon of its kind.
        QCOMPARE(loading, QImage(":/icons/loadingthumbnail.png").convertToFormat(loading.format()));
    }
};

TOVIK_TEST_MAIN(TestFileCache)
#include "tst_filecache.moc"
