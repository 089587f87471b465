#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "../adding/addingfixture.h"
#include "adding/duplicatemanager.h"
#include "adding/filewriter.h"
#include "browsing/addtarget.h"
#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "database/dbspecifier.h"
#include "database/namedrows.h"
#include "databasefixture.h"
#include "fileops/miscoperationthread.h"
#include "pgtestdatabase.h"
#include "tags/tag.h"
#include "testmain.h"

// A file or a tag deleted by one user while another user makes a row that names it (a tag
// link, a thumbnail, a browsing node, a tag relationship): whichever comes first, no row is
// left naming what is gone.

namespace {

enum class Deleted { File, Tag };
enum class Naming { FileLink, SelectionLink, Thumbnail, Node, Relationship };

// File 7 (thumbnail 70) and file 8; tags 3 and 4, file 8 linked to tag 4. The deletion takes
// file 7 or tag 3; the other user's row names both of them where it names a file and a tag.
const id file = 7, otherFile = 8, tag = 3, node = 90;

bool fillRows(Database* db)
{
    DatabaseFixture rows(db);
    DatabaseFixture::File seven(QStringLiteral("seven"));
    seven.withId(file).withCode(QStringLiteral("AAAAAA7")).withThumbnail(70, QByteArray("png"))
        .at(QStringLiteral("/x/seven"), QStringLiteral("seven"));
    DatabaseFixture::File eight(QStringLiteral("eight"));
    eight.withId(otherFile).withCode(QStringLiteral("AAAAAA8")).withThumbnail(0).at(QStringLiteral("/x/eight"),
                                                                                  QStringLiteral("eight"));
    return rows.addTag(QStringLiteral("three"), tag) == tag && rows.addTag(QStringLiteral("four"), 4) == 4 &&
           rows.addFile(seven) == file && rows.addFile(eight) == otherFile && rows.link(otherFile, 4);
}

// The other user's statement, as the program makes it.
bool makeNamingRow(Database* db, Naming kind)
{
    switch (kind) {
    case Naming::FileLink:
        db->linkFileToTag(file, {tag});
        return true;
    case Naming::SelectionLink:
        return !db->query(NamedRows::linkFilesToTag(db, Database::toSqlList({file, otherFile}), tag))
                    .lastError()
                    .isValid();
    case Naming::Thumbnail:
        return FileWriter::renewThumbnailWith(db, file, [] {
            QImage image(16, 16, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            return image;
        });
    case Naming::Node:
        return !db->query(NamedRows::insertNode(db, node, tag, false)).lastError().isValid();
    case Naming::Relationship:
        return !db->query(NamedRows::insertRelationship(db, {tag}), {QString::number(tag)}).lastError().isValid();
    }
    return false;
}

qint64 number(Database* db, const QString& statement)
{
    QSqlQuery q = db->query(statement);
    return q.isValid() ? q.value(0).toLongLong() : -1;
}

// Rows that name a file or a tag that is not there.
qint64 danglingRows(Database* db)
{
    return number(db, QStringLiteral(
                          "SELECT (SELECT COUNT(*) FROM file_tag WHERE file_id NOT IN (SELECT file_id FROM files) OR "
                          "tag_id NOT IN (SELECT tag_id FROM tags)) + (SELECT COUNT(*) FROM thumbnails WHERE "
                          "thumbnail_id NOT IN (SELECT thumbnail_id FROM files)) + (SELECT COUNT(*) FROM tb_nodes WHERE "
                          "tag_id NOT IN (SELECT tag_id FROM tags)) + (SELECT COUNT(*) FROM tag_relationships WHERE "
                          "relationship_path NOT IN (SELECT CAST(tag_id AS TEXT) FROM tags));"));
}

// The deletion of the user who deletes, on the calling thread. betweenStatements runs inside
// its transaction: between the file deletion's statements, after the tag's.
bool deleteTarget(Database* db, Deleted what, const std::function<void()>& betweenStatements = {})
{
    if (what == Deleted::File) {
        idList deleted;
        const bool ok = MiscOperationThread::deleteFilesFromDatabase(
            db, {file}, &deleted, {}, {}, -1, nullptr, nullptr, [&](id, int step) {
                if (step == 1 && betweenStatements)
                    betweenStatements();
            });
        return ok && deleted == idList{file};
    }
    if (!db->beginTransaction())
        return false;
    Tag three(tag, QStringLiteral("three"), QString(), 0);
    idList unlinked;
    if (!three.deleteFromDB(&unlinked)) {
        db->rollback();
        return false;
    }
    if (betweenStatements)
        betweenStatements();
    return db->commit();
}

// Whether the row of the other user that does not name the deleted one is there.
void checkSurvivors(Database* db, Deleted what, Naming kind)
{
    QCOMPARE(danglingRows(db), qint64(0));
    if (what == Deleted::File) {
        QCOMPARE(number(db, QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(file)), qint64(0));
        if (kind == Naming::SelectionLink)
            QCOMPARE(number(db, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=%1 AND tag_id=%2;")
                                    .arg(otherFile)
                                    .arg(tag)),
                     qint64(1));
    } else {
        QCOMPARE(number(db, QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag_id=%1;").arg(tag)), qint64(0));
    }
    QCOMPARE(number(db, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=%1 AND tag_id=4;").arg(otherFile)),
             qint64(1));
}

// Statements of the server database that wait for a lock.
qint64 waitingStatements(Database* observer)
{
    return number(observer, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname=current_database() AND "
                                           "wait_event_type='Lock';"));
}

// A thread that runs work and tells when it is done (the last thing it does).
class Worker
{
public:
    explicit Worker(std::function<bool()> work)
        : thread(QThread::create([this, work] {
              ok = work();
              done = true;
          }))
    {
        thread->start();
    }
    ~Worker() { thread->wait(); }
    bool finished() const { return done; }
    bool succeeded()
    {
        thread->wait();
        return ok;
    }

private:
    std::atomic_bool done{false};
    std::atomic_bool ok{false};
    std::unique_ptr<QThread> thread;
};

// The shared database and the browsing side's statements for it, as opening a database sets
// them, for the tag's deletion; put back at the end.
class SharedAs
{
public:
    explicit SharedAs(Database* db) : previous(sharedDatabase)
    {
        sharedDatabase = db;
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
    }
    ~SharedAs() { sharedDatabase = previous; }

private:
    Database* previous;
};

} // namespace

class TestConcurrentDeletion : public QObject
{
    Q_OBJECT

    static void addRows()
    {
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("naming");
        const struct {
            const char* name;
            Deleted deleted;
            Naming naming;
        } rows[] = {
            {"file; a file's tags", Deleted::File, Naming::FileLink},
            {"file; a selection's tag", Deleted::File, Naming::SelectionLink},
            {"file; its thumbnail renewed", Deleted::File, Naming::Thumbnail},
            {"tag; a file's tags", Deleted::Tag, Naming::FileLink},
            {"tag; a selection's tag", Deleted::Tag, Naming::SelectionLink},
            {"tag; a browsing node", Deleted::Tag, Naming::Node},
            {"tag; a relationship", Deleted::Tag, Naming::Relationship},
        };
        for (const auto& row : rows)
            QTest::newRow(row.name) << int(row.deleted) << int(row.naming);
    }

private slots:
    // On a server the other user's statement comes while the deletion's transaction is open
    // (between the file deletion's statements, after the tag's): it waits for the deletion
    // and then finds nothing to name.
    void namingDuringDeletionOnServer_data() { addRows(); }
    void namingDuringDeletionOnServer()
    {
        QFETCH(int, deleted);
        QFETCH(int, naming);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database deleter(DBSpecifier(pg.details()), true), other(DBSpecifier(pg.details()), true),
            observer(DBSpecifier(pg.details()), true);
        QVERIFY(deleter.isOpen() && other.isOpen() && observer.isOpen());
        QVERIFY(fillRows(&deleter));
        SharedAs shared(&deleter);

        std::unique_ptr<Worker> namer;
        bool waited = false;
        const bool gone = deleteTarget(&deleter, Deleted(deleted), [&] {
            namer.reset(new Worker([&] {
                if (!other.beginTransaction())
                    return false;
                const bool made = makeNamingRow(&other, Naming(naming));
                return other.commit() && made;
            }));
            // The deletion goes on once the other statement waits for it (or, where nothing
            // makes it wait, has ended).
            QTRY_VERIFY_WITH_TIMEOUT(namer->finished() || waitingStatements(&observer) > 0, 30000);
            waited = !namer->finished();
        });
        QVERIFY(gone);
        QVERIFY(namer);
        QVERIFY(namer->succeeded());
        checkSurvivors(&observer, Deleted(deleted), Naming(naming));
        QVERIFY(waited);
    }

    // On a server the other user's row is made first, in a transaction still open when the
    // deletion starts: the deletion waits for it and then deletes the row too.
    void deletionDuringNamingOnServer_data() { addRows(); }
    void deletionDuringNamingOnServer()
    {
        QFETCH(int, deleted);
        QFETCH(int, naming);
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database deleter(DBSpecifier(pg.details()), true), other(DBSpecifier(pg.details()), true),
            observer(DBSpecifier(pg.details()), true);
        QVERIFY(deleter.isOpen() && other.isOpen() && observer.isOpen());
        QVERIFY(fillRows(&deleter));
        SharedAs shared(&deleter);

        QVERIFY(other.beginTransaction());
        QVERIFY(makeNamingRow(&other, Naming(naming)));
        Worker deletion([&] { return deleteTarget(&deleter, Deleted(deleted)); });
        QTRY_VERIFY_WITH_TIMEOUT(deletion.finished() || waitingStatements(&observer) > 0, 30000);
        const bool waited = !deletion.finished();
        QVERIFY(other.commit());
        QVERIFY(deletion.succeeded());
        checkSurvivors(&observer, Deleted(deleted), Naming(naming));
        QVERIFY(waited);
    }

    // On a local database one program deletes and commits between another program's look at
    // the rows and its statement (as a drop or an add that read them before): the statement
    // names nothing that is gone.
    void namingAfterDeletionLocal_data() { addRows(); }
    void namingAfterDeletionLocal()
    {
        QFETCH(int, deleted);
        QFETCH(int, naming);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("two.tov"));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        Database deleter(DBSpecifier(path), true), other(DBSpecifier(path), true);
        QVERIFY(deleter.isOpen() && other.isOpen());
        QVERIFY(fillRows(&deleter));
        SharedAs shared(&deleter);
        QVERIFY(deleteTarget(&deleter, Deleted(deleted)));
        QVERIFY(other.beginTransaction());
        QVERIFY(makeNamingRow(&other, Naming(naming)));
        QVERIFY(other.commit());
        checkSurvivors(&deleter, Deleted(deleted), Naming(naming));
    }

    // On a server a deletion of many files holds them all from its start: a tagging of the
    // same files (with others), made while the deletion's first file is being deleted, waits
    // for it and then links only the files that are left. Both end without an error, though
    // the two lock the files in opposite orders of the users' selections.
    void selectionTaggedDuringLargeDeletionOnServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database deleter(DBSpecifier(pg.details()), true), other(DBSpecifier(pg.details()), true),
            observer(DBSpecifier(pg.details()), true);
        QVERIFY(deleter.isOpen() && other.isOpen() && observer.isOpen());
        DatabaseFixture rows(&deleter);
        QCOMPARE(rows.addTag(QStringLiteral("three"), tag), tag);
        idList deletedFiles, selection;
        for (id f = 1; f <= 60; ++f) {
            QCOMPARE(rows.addFile(DatabaseFixture::File(QStringLiteral("f%1").arg(f))
                                      .withId(f)
                                      .withCode(QStringLiteral("B%1").arg(f, 6, 10, QLatin1Char('0')))
                                      .withThumbnail(0)
                                      .at(QStringLiteral("/x/f%1").arg(f), QStringLiteral("f%1").arg(f))),
                     f);
            if (f <= 40)
                deletedFiles << f;
            selection.prepend(f);
        }
        std::reverse(deletedFiles.begin(), deletedFiles.end());

        std::unique_ptr<Worker> tagger;
        bool waited = false;
        idList deleted;
        const bool gone = MiscOperationThread::deleteFilesFromDatabase(
            &deleter, deletedFiles, &deleted, {}, {}, -1, nullptr, nullptr, [&](id f, int step) {
                if (f != deletedFiles.first() || step != 0)
                    return;
                tagger.reset(new Worker([&] {
                    if (!other.beginTransaction())
                        return false;
                    const bool made =
                        !other.query(NamedRows::linkFilesToTag(&other, Database::toSqlList(selection), tag))
                             .lastError()
                             .isValid();
                    return other.commit() && made;
                }));
                QTRY_VERIFY_WITH_TIMEOUT(tagger->finished() || waitingStatements(&observer) > 0, 30000);
                waited = !tagger->finished();
            });
        QVERIFY(gone);
        QCOMPARE(deleted.size(), 40);
        QVERIFY(tagger);
        QVERIFY(tagger->succeeded());
        QCOMPARE(danglingRows(&observer), qint64(0));
        QCOMPARE(number(&observer, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=%1;").arg(tag)), qint64(20));
        QCOMPARE(number(&observer, QStringLiteral("SELECT MIN(file_id) FROM file_tag;")), qint64(41));
        QVERIFY(waited);
    }

    // Tags queued by an add (for files already in the database) are applied once: applied
    // again after the duplicates list, a link that another user removed meanwhile stays
    // removed, a file that another user deleted meanwhile gets none, and what was queued
    // since is applied. Two connections on one local database.
    void queuedTagsAppliedOnceAgainstRowsThereNow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queued.tov"));
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        Database adder(DBSpecifier(path), true), other(DBSpecifier(path), true);
        QVERIFY(adder.isOpen() && other.isOpen());
        DatabaseFixture rows(&other);
        QCOMPARE(rows.addTag(QStringLiteral("three"), tag), tag);
        for (id f : {1, 2, 5})
            QCOMPARE(rows.addFile(DatabaseFixture::File(QStringLiteral("f%1").arg(f))
                                      .withId(f)
                                      .withCode(QStringLiteral("AAAAAA%1").arg(f))
                                      .withThumbnail(0)
                                      .at(QStringLiteral("/x/f%1").arg(f), QStringLiteral("f%1").arg(f))),
                     f);
        QVERIFY(!adder.query(QStringLiteral("CREATE TEMPORARY TABLE mem_temp_file_tag (file_id INTEGER NOT NULL, "
                                            "tag_id INTEGER NOT NULL, PRIMARY KEY (file_id, tag_id));"))
                     .lastError()
                     .isValid());
        QVERIFY(!adder.query(QStringLiteral("INSERT INTO mem_temp_file_tag VALUES (1, 3), (2, 3);")).lastError().isValid());

        // Before the list: applied and committed.
        QVERIFY(adder.beginTransaction());
        QCOMPARE(DuplicateManager::applyPendingTags(adder), (idList{1, 2}));
        QVERIFY(adder.commit());
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=3;")), qint64(2));

        // While the list is open: the other user takes the tag from file 1 and deletes file 2.
        QVERIFY(rows.exec(QStringLiteral("DELETE FROM file_tag WHERE file_id=1 AND tag_id=3;")));
        idList deleted;
        QVERIFY(MiscOperationThread::deleteFilesFromDatabase(&other, {2}, &deleted));
        QCOMPARE(deleted, idList{2});

        // After the answer: a chosen duplicate (file 5) is given the tag.
        QVERIFY(!adder.query(QStringLiteral("INSERT INTO mem_temp_file_tag VALUES (5, 3);")).lastError().isValid());
        QVERIFY(adder.beginTransaction());
        QCOMPARE(DuplicateManager::applyPendingTags(adder), idList{5});
        QVERIFY(adder.commit());
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=1;")), qint64(0));
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=5 AND tag_id=3;")), qint64(1));
        QCOMPARE(danglingRows(&other), qint64(0));

        // A file deleted before its queued tags are applied gets none.
        QVERIFY(MiscOperationThread::deleteFilesFromDatabase(&other, {5}, &deleted));
        QVERIFY(!adder.query(QStringLiteral("INSERT INTO mem_temp_file_tag VALUES (5, 3);")).lastError().isValid());
        QVERIFY(adder.beginTransaction());
        QCOMPARE(DuplicateManager::applyPendingTags(adder), idList{5});
        QVERIFY(adder.commit());
        QCOMPARE(danglingRows(&other), qint64(0));
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag;")), qint64(0));
    }

    // The same through an add: files added to a node whose contents the database holds give
    // the node's tag to the database's files before the duplicates list. While the list is
    // open another program takes that tag from one of them and deletes the other; the answer
    // keeps the new copies and tags them, and gives nothing back to the files handled before.
    void addAnsweredAfterOtherProgramsChanges()
    {
        AddingFixture::TestDatabase t;
        QVERIFY(t.db);
        const QString src = t.dir.filePath(QStringLiteral("src"));
        QVERIFY(AddingFixture::writeFile(src + "/stored/a.txt", "a") && AddingFixture::writeFile(src + "/stored/d.txt", "d"));
        QVERIFY(AddingFixture::writeFile(src + "/mine/a copy.txt", "a") &&
                AddingFixture::writeFile(src + "/mine/d copy.txt", "d") && AddingFixture::writeFile(src + "/mine/n.txt", "n"));
        AddingFixture::WorkerRun run;
        QVERIFY(run.add({src + "/stored"}));
        const id a = id(number(t.db, QStringLiteral("SELECT file_id FROM files WHERE file_name='a.txt';")));
        const id d = id(number(t.db, QStringLiteral("SELECT file_id FROM files WHERE file_name='d.txt';")));
        QVERIFY(a != 0 && d != 0);
        QCOMPARE(t.rows().addTag(QStringLiteral("Target"), 50), id(50));
        QCOMPARE(t.rows().addNode(50, 0, 50, 1), id(50));
        AddTarget target;
        target.isNull = false;
        target.nodeId = 50;
        target.requiredTags = {50};

        run.answerDuplicates = false;
        const int listsBefore = run.duplicatesReadyCount;
        run.start({src + "/mine"}, target);
        QTRY_COMPARE_WITH_TIMEOUT(run.duplicatesReadyCount, listsBefore + 1, 60000);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        QCOMPARE(run.lastDuplicates.contentMatches.size(), 2);
        Database other(DBSpecifier(t.path), true);
        QVERIFY(other.isOpen());
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id=50 AND file_id IN (%1, %2);")
                                    .arg(a)
                                    .arg(d)),
                 qint64(2));
        QVERIFY(!other.query(QStringLiteral("DELETE FROM file_tag WHERE file_id=%1 AND tag_id=50;").arg(a))
                     .lastError()
                     .isValid());
        idList deleted;
        QVERIFY(MiscOperationThread::deleteFilesFromDatabase(&other, {d}, &deleted));
        QCOMPARE(deleted, idList{d});

        idList keep;
        for (const auto& group : run.lastDuplicates.contentMatches)
            for (const PresentableDuplicate& candidate : group.first)
                keep << candidate.id;
        const int finishedBefore = run.finished;
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, keep));
        QTRY_VERIFY_WITH_TIMEOUT(run.finished > finishedBefore, 60000);
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=%1 AND tag_id=50;").arg(a)),
                 qint64(0));
        QCOMPARE(danglingRows(&other), qint64(0));
        QCOMPARE(number(&other, QStringLiteral("SELECT COUNT(*) FROM file_tag AS l, files AS f WHERE l.tag_id=50 AND "
                                               "f.file_id=l.file_id AND f.file_name IN ('a copy.txt', 'd copy.txt', "
                                               "'n.txt');")),
                 qint64(3));
    }
};

TOVIK_TEST_MAIN(TestConcurrentDeletion)
#include "tst_concurrentdeletion.moc"
