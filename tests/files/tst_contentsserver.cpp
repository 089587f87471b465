#include "testmain.h"

#include <QMenu>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>

#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/fileloadingthread.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "files/sorter.h"
#include "files/thumbnailcache.h"
#include "tags/tagdragdrop.h"
#include "filesfixture.h"
#include "pgtestdatabase.h"

// The contents model's statements on a PostgreSQL server database.
class TestContentsServer : public QObject
{
    Q_OBJECT
private slots:
    void loadsRecordsTagsAndThumbnails()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        FilesFixture fixture;
        QVERIFY(fixture.openServer(pg.details()));
        FileCache::loadIcons();
        for (int i = 1; i <= 40; ++i) {
            FilesFixture::Row row;
            row.name = QString("server-%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
            row.size = quint64(100 - i);
            row.modified = quint32(5000 + i);
            row.description = QString("it's file %1").arg(i);
            if (i % 2) {
                row.internal = false;
                row.absolutePath = QString("/nowhere/server-%1.pdf").arg(i);
                row.relativePath = QString("elsewhere/server-%1.pdf").arg(i);
            }
            if (i == 3) {
                QImage image(100, 60, QImage::Format_ARGB32);
                image.fill(Qt::red);
                row.thumbnail = image;
            }
            fixture.addFile(id(i), row);
        }
        fixture.addTag(1, "alpha");
        fixture.link(2, 1);

        ContentsModel model(nullptr, nullptr);
        Sorter sorter;
        sorter.setSourceModel(&model);
        sorter.setDynamicSortFilter(true);
        sorter.sort(3, Qt::AscendingOrder);
        model.query("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_id <= 30 "
                    "INTERSECT SELECT * FROM files AS t0 WHERE t0.file_id >= 2;");
        QTRY_COMPARE(model.rowCount(), 29);
        QTRY_VERIFY(!model.loadingThread()->isLoadingAll() && FileCache::contains(2) && FileCache::contains(30));
        const File* external = FileCache::fileAt(3);
        QCOMPARE(external->name, QString("server-03.pdf"));
        QCOMPARE(external->absolutePath.toString(), QString("/nowhere/server-3.pdf"));
        QCOMPARE(external->kind, 1);
        QVERIFY(external->hasThumbnail);
        QCOMPARE(FileCache::fileAt(2)->absolutePath.toString(), QString());
        QCOMPARE(FileCache::fileAt(2)->description, QString("it's file 2"));
        QTRY_COMPARE(model.data(model.index(model.rowOf(2), 6)).toString(), QString("alpha"));
        // Sizes sort as numbers: 70 (file 30) first.
        QTRY_COMPARE(sorter.data(sorter.index(0, 0)).toULongLong(), 30ull);
        // The thumbnail, stored as bytes on the server.
        ThumbnailCache::clearImages();
        ThumbnailCache thumbnails;
        QVERIFY(thumbnails.load(3, false));
        QCOMPARE(ThumbnailCache::thumbnail(3).pixelColor(64, 64), QColor(Qt::red));
        // Editing a description binds the text.
        QVERIFY(model.setData(model.index(model.rowOf(4), 7), "quote ' and \" here"));
        QCOMPARE(sharedDatabase->query("SELECT file_description FROM files WHERE file_id=4;").value(0).toString(),
                 QString("quote ' and \" here"));
        // An operation takes a row whose record the cache dropped: it is read from the server.
        FileCache::remove(idList{5});
        QSignalSpy extractions(&model, &ContentsModel::extractFilesRequested);
        QSignalSpy errors(&model, &ContentsModel::error);
        model.extractFiles(QDir::tempPath(), {model.index(model.rowOf(4), 0), model.index(model.rowOf(5), 0)});
        QCOMPARE(errors.count(), 0);
        QCOMPARE(extractions.count(), 1);
        QCOMPARE(extractions.first().value(0).value<idList>(), (idList{4, 5}));
        QCOMPARE(extractions.first().value(1).toStringList(), (QStringList{"server-04.pdf", "server-05.pdf"}));
        model.stopThreads();
        sharedDatabase->close();
    }

    // The count of internal files among a selection, as the File menu asks it, is the same on
    // a server as on a local database: repeated and unknown ids count nothing more.
    void internalFilesAmongASelection_data()
    {
        QTest::addColumn<idList>("files");
        QTest::addColumn<int>("internal");
        QTest::newRow("none") << idList{} << 0;
        QTest::newRow("linked only") << idList{1, 3, 5} << 0;
        QTest::newRow("internal only") << idList{2, 4} << 2;
        QTest::newRow("mixed, repeated and unknown") << idList{1, 2, 2, 4, 999} << 2;
    }
    void internalFilesAmongASelection()
    {
        QFETCH(idList, files);
        QFETCH(int, internal);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        FilesFixture fixture;
        QVERIFY(fixture.openServer(pg.details()));
        for (int i = 1; i <= 5; ++i) {
            FilesFixture::Row row;
            row.name = QString("count-%1.txt").arg(i);
            if (i % 2) {
                row.internal = false;
                row.absolutePath = QString("/nowhere/count-%1.txt").arg(i);
                row.relativePath = QString("count-%1.txt").arg(i);
            }
            fixture.addFile(id(i), row);
        }
        ContentsModel model(nullptr, nullptr);
        QCOMPARE(model.countInternal(files), internal);
    }

    // Which of some files the shown query selects, on a server: the query's own bound values
    // keep their places, a compound query stays whole, repeated and unknown ids add nothing.
    void visibleAmongOnAServer_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<idList>("candidates");
        QTest::addColumn<idList>("visible");
        QTest::newRow("bound name") << "SELECT * FROM files AS t0 WHERE t0.file_name LIKE ?;"
                                    << QVariantList{"shown-%"} << idList{1, 2, 3, 3, 999} << idList{1, 2};
        QTest::newRow("compound") << "SELECT * FROM files AS t0 WHERE t0.file_id <= 4 EXCEPT "
                                     "SELECT * FROM files AS t0 WHERE t0.file_id = 2;"
                                  << QVariantList{} << idList{1, 2, 3, 4, 5} << idList{1, 3, 4};
    }
    void visibleAmongOnAServer()
    {
        QFETCH(QString, query);
        QFETCH(QVariantList, values);
        QFETCH(idList, candidates);
        QFETCH(idList, visible);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        FilesFixture fixture;
        QVERIFY(fixture.openServer(pg.details()));
        for (int i = 1; i <= 5; ++i)
            fixture.addFile(id(i), QString(i <= 2 ? "shown-%1.txt" : "other-%1.txt").arg(i));
        ContentsModel model(nullptr, nullptr);
        QSignalSpy shown(&model, &ContentsModel::enableViews);
        model.query(query, values);
        QVERIFY(shown.wait(10000));
        bool ok = false;
        idList found = model.visibleAmong(candidates, &ok);
        QVERIFY(ok);
        std::sort(found.begin(), found.end());
        QCOMPARE(found, visible);
    }

    // The same on a local database, where the candidates are bound as one value after the
    // query's own values.
    void visibleAmongOnALocalDatabase_data() { visibleAmongOnAServer_data(); }
    void visibleAmongOnALocalDatabase()
    {
        QFETCH(QString, query);
        QFETCH(QVariantList, values);
        QFETCH(idList, candidates);
        QFETCH(idList, visible);
        FilesFixture fixture;
        QVERIFY(fixture.open());
        for (int i = 1; i <= 5; ++i)
            fixture.addFile(id(i), QString(i <= 2 ? "shown-%1.txt" : "other-%1.txt").arg(i));
        ContentsModel model(nullptr, nullptr);
        QSignalSpy shown(&model, &ContentsModel::enableViews);
        model.query(query, values);
        QVERIFY(shown.wait(10000));
        bool ok = false;
        idList found = model.visibleAmong(candidates, &ok);
        QVERIFY(ok);
        std::sort(found.begin(), found.end());
        QCOMPARE(found, visible);
    }

    // The questions about a selection that bind its ids as one value, on both engines: the
    // files the database still holds (in the order asked, each once) and their tags.
    void selectionQuestions_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<idList>("files");
        QTest::addColumn<idList>("existing");
        QTest::addColumn<idList>("tags");
        for (bool server : {false, true}) {
            const char* engine = server ? "server" : "local";
            QTest::addRow("%s: none", engine) << server << idList{} << idList{} << idList{};
            QTest::addRow("%s: order kept", engine) << server << idList{4, 1, 3} << idList{4, 1, 3} << idList{7, 8};
            QTest::addRow("%s: repeated and unknown", engine)
                << server << idList{5, 999, 2, 5, 2} << idList{5, 2} << idList{8};
            QTest::addRow("%s: untagged", engine) << server << idList{2} << idList{2} << idList{};
        }
    }
    void selectionQuestions()
    {
        QFETCH(bool, server);
        QFETCH(idList, files);
        QFETCH(idList, existing);
        QFETCH(idList, tags);
        PgTestDatabase pg;
        FilesFixture fixture;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
            QVERIFY(fixture.openServer(pg.details()));
        } else {
            QVERIFY(fixture.open());
        }
        for (int i = 1; i <= 5; ++i)
            fixture.addFile(id(i), QString("asked-%1.txt").arg(i));
        fixture.addTag(7, "seven");
        fixture.addTag(8, "eight");
        fixture.link(1, 7);
        fixture.link(3, 8);
        fixture.link(5, 8);
        ContentsModel model(nullptr, nullptr);
        QCOMPARE(model.existingFiles(files), existing);
        idList found = model.tagIDsOfFileIds(files);
        std::sort(found.begin(), found.end());
        QCOMPARE(found, tags);
    }

    // Linking and unlinking a tag for many files: files that carry the tag keep their one
    // link, ids that are no file get none, and the links go in pieces of several thousand
    // files a statement (the unlinking in one), so that twelve thousand files take two
    // statements more than one file.
    void linkingManyFilesInPieces_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    void linkingManyFilesInPieces()
    {
        QFETCH(bool, server);
        PgTestDatabase pg;
        FilesFixture fixture;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
            QVERIFY(fixture.openServer(pg.details()));
        } else {
            QVERIFY(fixture.open());
        }
        const int many = 12001;
        QVERIFY(sharedDatabase->query(
                                  QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
                                                 "< %1) INSERT INTO files (file_id, file_name, file_description, "
                                                 "file_size, addition_date, modification_date, id_code, load_id, "
                                                 "storage_id, thumbnail_id, data_checksum, internal) SELECT i, 'f' || i, "
                                                 "'', 1, 0, 0, 'C' || i, 0, i, 0, 0, 1 FROM n;")
                                      .arg(many + 1))
                    .isActive());
        fixture.addTag(7, "seven");
        fixture.link(3, 7);
        fixture.link(9000, 7);
        idList files;
        for (id file = 2; file < id(many) + 2; ++file)
            files << file;
        files << 50000; // no such file
        const auto statementsOf = [](const idList& chosen, const idList& link, const idList& unlink) {
            int statements = 0;
            sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
            const bool stored = linkAndUnlinkFiles(chosen, link, unlink);
            sharedDatabase->setStatementHookForTesting({});
            return stored ? statements : -1;
        };
        const auto linked = [] {
            QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT COUNT(*), MIN(file_id), MAX(file_id) FROM file_tag "
                                                               "WHERE tag_id = 7;"));
            return QStringLiteral("%1 %2 %3").arg(q.value(0).toInt()).arg(q.value(1).toInt()).arg(q.value(2).toInt());
        };
        const int one = statementsOf({1}, {7}, {});
        QVERIFY(one > 0);
        const int manyLinked = statementsOf(files, {7}, {});
        QCOMPARE(linked(), QStringLiteral("12002 1 12002"));
        QCOMPARE(manyLinked, one + 2);
        const int oneUnlinked = statementsOf({1}, {}, {7});
        const int manyUnlinked = statementsOf(files, {}, {7});
        QCOMPARE(manyUnlinked, oneUnlinked);
        QCOMPARE(linked(), QStringLiteral("0 0 0"));
    }

    // The File menu's state and the context menu of 12,000 selected files on a server, as the
    // window wires the state: told from the records held, with no statement on the window's
    // thread; with no record held, the state offers no transfer until the files' count, made
    // on a thread of its own, has come, and then tells what the files are.
    void fileMenuOfManyFilesOnAServer_data()
    {
        QTest::addColumn<int>("internalEvery"); // 0: none internal, 1: every file, n: every n-th
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("deleteEntry");
        QTest::newRow("linked, loaded") << 0 << true << 1 << "Delete Links";
        QTest::newRow("mixed, loaded") << 4000 << true << 0 << "Delete";
        QTest::newRow("internal, none loaded") << 1 << false << 2 << "Delete Files";
        QTest::newRow("mixed, none loaded") << 4000 << false << 0 << "Delete";
    }
    void fileMenuOfManyFilesOnAServer()
    {
        QFETCH(int, internalEvery);
        QFETCH(bool, loaded);
        QFETCH(int, flags);
        QFETCH(QString, deleteEntry);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        FilesFixture fixture;
        QVERIFY(fixture.openServer(pg.details()));
        const int many = 12000;
        const id first = 1;
        QVERIFY(fixture.addManyFiles(first, many, [internalEvery](int i) {
            return internalEvery > 0 && (i + 1) % internalEvery == 0;
        }));
        ContentsModel model(nullptr, nullptr);
        Sorter sorter;
        sorter.setSourceModel(&model);
        ListView list;
        list.setModel(&sorter);
        IconView icons;
        icons.setModel(&sorter);
        icons.setModelColumn(1);
        icons.setSelectionModel(list.selectionModel());
        QSignalSpy shown(&model, &ContentsModel::enableViews);
        model.query(FilesFixture::rangeQuery(first, first + many - 1));
        QVERIFY(shown.wait(30000));
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QCOMPARE(model.rowCount(), many);
        if (!loaded)
            FileCache::remove(model.rowIds());
        // Wired once the rows are loaded, so that the selection's request is the first of its turn.
        connect(&model, &QAbstractItemModel::dataChanged, &icons, &IconView::evaluateFileMenuActions);
        connect(&model, &ContentsModel::rowsArrived, &icons, &IconView::evaluateFileMenuActions);
        connect(list.selectionModel(), &QItemSelectionModel::selectionChanged, &icons,
                &IconView::evaluateFileMenuActions);

        QSignalSpy spy(&icons, &IconView::fileActionsToBeShown);
        const quint64 statementsBefore = Database::statementsRunInThisThread();
        list.selectAll();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(icons.fileMenuAwaitsCount(), !loaded);
        if (!loaded)
            QCOMPARE(spy.last().value(0).toInt(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!icons.fileMenuAwaitsCount() && !model.hasPendingAnnouncements(), 60000);
        QCOMPARE(spy.last().value(0).toInt(), flags);
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(0));

        // The context menu asks the server for the files' tags, and counts the internal ones
        // among those whose records are not held.
        std::unique_ptr<QMenu> menu(list.buildContextMenu());
        QVERIFY(menu);
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        QVERIFY2(texts.contains(deleteEntry), qPrintable(texts.join(", ")));
        QCOMPARE(texts.contains("Transfer to Internal"), flags == 1);
        QCOMPARE(Database::statementsRunInThisThread() - statementsBefore, quint64(loaded ? 1 : 2));
        model.stopThreads();
        sharedDatabase->close();
    }

    // Linked files whose stored relative path leads nowhere while the absolute one leads to
    // the file. On a local database the relative path is rewritten as the records are read;
    // on a server no path is rewritten, so reading the records runs no statement of its own
    // for each file (reloading 100,000 files after another user's change ran five each).
    void readingLinkedRecordsWithAStaleRelativePath_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    void readingLinkedRecordsWithAStaleRelativePath()
    {
        QFETCH(bool, server);
        PgTestDatabase pg;
        FilesFixture fixture;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
            QVERIFY(fixture.openServer(pg.details()));
        } else {
            QVERIFY(fixture.open());
        }
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const int many = 300;
        idList ids;
        for (int i = 1; i <= many; ++i) {
            const QString name = QStringLiteral("linked-%1.txt").arg(i);
            QFile file(files.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            FilesFixture::Row row;
            row.name = name;
            row.internal = false;
            row.absolutePath = files.filePath(name);
            row.relativePath = QStringLiteral("no-such-folder/") + name;
            fixture.addFile(id(i), row);
            ids << id(i);
        }
        const auto statementsOf = [](const idList& chosen, QList<QSharedPointer<File>>* records) {
            int statements = 0;
            sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
            *records = FileLoadingThread::readRecords(chosen, sharedDatabase);
            sharedDatabase->setStatementHookForTesting({});
            return statements;
        };
        QList<QSharedPointer<File>> records;
        const int one = statementsOf({ids.first()}, &records);
        QCOMPARE(records.size(), 1);
        const int all = statementsOf(ids, &records);
        QCOMPARE(records.size(), many);
        const QString shownBase = Database::baseFolder(sharedDatabase->getDBSpecifier());
        for (const QSharedPointer<File>& record : qAsConst(records)) {
            const QString absolute = files.filePath(QStringLiteral("linked-%1.txt").arg(record->id));
            QCOMPARE(record->absolutePath.toString(), absolute);
            QCOMPARE(record->relativePath.toString(), QDir(shownBase).relativeFilePath(absolute));
        }
        QSqlQuery stored = sharedDatabase->query(
            QStringLiteral("SELECT COUNT(*) FROM file_paths WHERE rel_path LIKE 'no-such-folder/%';"));
        QVERIFY(stored.isActive());
        if (server) {
            QCOMPARE(all, one);
            QCOMPARE(stored.value(0).toInt(), many);
        } else {
            // The first read repaired the first file already.
            QVERIFY(all > one);
            QCOMPARE(stored.value(0).toInt(), 0);
        }
        sharedDatabase->close();
    }
};

TOVIK_TEST_MAIN(TestContentsServer)
#include "tst_contentsserver.moc"
