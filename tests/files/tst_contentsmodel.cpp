/*
 * Tests the model behind the file list together with its loading thread, the shared record cache
 * and the sort proxy, on a small SQLite database. Rows come in two steps: a query returns at once
 * and its ids arrive through the event loop, then the records are loaded into the cache; tests
 * therefore wait for the row count first and for waitForAllLoaded() second. The 300 files made at
 * the start, whose size equals their id, are shared by the tests, and later ones count on their
 * names, sizes and descriptions. Spies are mostly connected after loading, so that they record
 * only the step under test.
 */
#include "testmain.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <algorithm>
#include <memory>
#include <random>
#include <QSqlQuery>

#include "contentslinksdouble.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/sorter.h"
#include "filesfixture.h"
#include "recordingprompter.h"

namespace {
// Files 1..fileCount named "<prefix>-<id>.txt", size = id, tags for the first files.
void fill(FilesFixture& fixture, const QString& prefix, int fileCount)
{
    // A failing check in this helper leaves only the helper: the calling test is marked as failed
    // but runs on.
    QVERIFY(sharedDatabase->beginTransaction());
    for (int i = 1; i <= fileCount; ++i) {
        FilesFixture::Row row;
        row.name = QString("%1-%2.txt").arg(prefix).arg(i);
        row.size = quint64(i);
        // The two dates are 1000 apart, so a test can tell the columns from each other: file 1 was
        // added at 1001 and modified at 2001.
        row.added = quint32(1000 + i);
        row.modified = quint32(2000 + i);
        row.loadId = quint64(i % 7);
        row.description = QString("description %1").arg(i);
        fixture.addFile(id(i), row);
    }
    QVERIFY(sharedDatabase->commit());
}

} // namespace

// Qt Test runs the private slots in the order of declaration, and a slot with the suffix _data
// supplies the rows for the test of the same name. The fixture is a member, so its temporary
// folder and database last for the whole run.
class TestContentsModel : public QObject
{
    Q_OBJECT
    FilesFixture fixture;

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.open());
        fill(fixture, "a", 300);
        // File 1 gets both tags, so that its tags cell has a list to join; file 2 gets one.
        fixture.addTag(1, "red");
        fixture.addTag(2, "blue");
        fixture.link(1, 1);
        fixture.link(1, 2);
        fixture.link(2, 2);
        FileCache::loadIcons();
    }
    // A change of many rows reaches the views as a few range signals: a range per run of
    // adjacent rows, or one range from the first to the last row when they are spread over
    // more runs. Each changed row lies in an announced range; no row comes or goes.
    void aChangeOfManyRowsIsAFewRangeSignals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<idList>("files");
        QTest::addColumn<int>("signalCount");
        // The odd ids form 150 runs of one row each, too many to announce singly, so a single
        // range is expected. The three blocks of ten ids form three runs and are expected as three
        // ranges.
        idList every, everyOther, threeRuns;
        for (id file = 1; file <= 300; ++file) {
            every << file;
            if (file % 2)
                everyOther << file;
            if (file <= 10 || (file > 100 && file <= 110) || (file > 200 && file <= 210))
                threeRuns << file;
        }
        for (const QString change : {QStringLiteral("visibility"), QStringLiteral("modified")}) {
            QTest::newRow(qPrintable(change + ", every row")) << change << every << 1;
            QTest::newRow(qPrintable(change + ", every other row")) << change << everyOther << 1;
            QTest::newRow(qPrintable(change + ", three runs")) << change << threeRuns << 3;
        }
    }
    void aChangeOfManyRowsIsAFewRangeSignals()
    {
        QFETCH(QString, change);
        QFETCH(idList, files);
        QFETCH(int, signalCount);
        // The expected counts hold only while files with adjacent ids stand in adjacent rows, as
        // this query delivers them.
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 300));
        QTRY_COMPARE(model.rowCount(), 300);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // Connected after the loading is complete, because loaded records are announced with
        // dataChanged as well and would be counted here.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        // Nothing has changed in the database, so the visibility check finds each file still
        // selected: rows are announced, none is removed.
        if (change == "visibility")
            model.refreshVisibility(files);
        else
            model.updateFiles(files);
        // Compared without waiting: the signals must go out within the call.
        QCOMPARE(changed.count(), signalCount);
        for (id file : files) {
            const int row = model.rowOf(file);
            bool announced = false;
            // A range counts only if it spans all the columns, from 0 to the last, as well as the
            // row.
            for (const QList<QVariant>& signal : qAsConst(changed)) {
                const QModelIndex from = signal.at(0).toModelIndex();
                const QModelIndex to = signal.at(1).toModelIndex();
                announced = announced
                    || (from.row() <= row && row <= to.row() && from.column() == 0
                        && to.column() == model.columnCount() - 1);
            }
            QVERIFY2(announced, qPrintable(QString("file %1").arg(file)));
        }
        QCOMPARE(removed.count() + inserted.count(), 0);
        QCOMPARE(model.rowCount(), 300);
    }

    // Taking files out of the open node runs as many statements for many files as for a few.
    void removalFromANodeDoesNotGrowInStatements()
    {
        // Stands for the tree whose open node is tag 3, which is what deleteFiles() takes the
        // files out of. It is declared before the models, so it outlives them.
        ContentsLinksDouble links;
        links.nodeTag = [] { return id(3); };
        fixture.addTag(3, "taken");
        QMap<int, int> statementsFor;
        // The second round links the first 40 files again. That works because the first round ends
        // by checking that no link to tag 3 is left.
        for (int count : {40, 300}) {
            QVERIFY(sharedDatabase->beginTransaction());
            for (int file = 1; file <= count; ++file)
                fixture.link(id(file), 3);
            QVERIFY(sharedDatabase->commit());
            ContentsModel model(nullptr, nullptr);
            model.setTagActions(&links);
            model.query("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_id IN "
                        "(SELECT file_id FROM file_tag WHERE tag_id = 3);");
            QTRY_COMPARE(model.rowCount(), count);
            QVERIFY(FilesFixture::waitForAllLoaded(model));
            QModelIndexList rows;
            for (int row = 0; row < model.rowCount(); ++row)
                rows << model.index(row, 0);
            int statements = 0;
            // The hook counts through a reference to a local variable, so it is set just before
            // the removal and cleared right after it; the checks that follow do not add to the
            // count.
            sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
            model.deleteFiles(rows, 0);
            sharedDatabase->setStatementHookForTesting({});
            statementsFor[count] = statements;
            QCOMPARE(model.rowCount(), 0);
            QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM file_tag WHERE tag_id = 3;").value(0).toInt(), 0);
        }
        // Equal, not merely bounded: one further statement per file would make the two counts
        // differ by 260.
        QCOMPARE(statementsFor.value(300), statementsFor.value(40));
    }

    // Looks at a model that has never run a query: the columns and headers are there, and requests
    // for a cell that does not exist get an empty value instead of failing.
    void shapeOfTheModel()
    {
        ContentsModel model(nullptr, nullptr);
        QCOMPARE(ContentsModel::instances.last(), &model);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 10);
        const QStringList headers = {"Thumbnail", "Name", "Modification Date", "Size", "Addition Date",
                                     "Type", "Tags", "Description", "ID Code", "LoadID"};
        for (int c = 0; c < headers.size(); ++c)
            QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers.at(c));
        // The columns run from 0 to 9, so section 10 is the first one past the end.
        QVERIFY(!model.headerData(10, Qt::Horizontal).isValid());
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // With no rows, index(0, 0) is itself invalid, so this also checks that data() accepts an
        // invalid index.
        QVERIFY(!model.data(model.index(0, 0)).isValid());
        QVERIFY(!model.index(0, 0).isValid());
        QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    }

    void rowsAndValues()
    {
        ContentsModel model(nullptr, nullptr);
        QSignalSpy status(&model, &ContentsModel::statusUpdate);
        QSignalSpy enable(&model, &ContentsModel::enableViews);
        QSignalSpy shown(&model, &ContentsModel::resultsShown);
        model.query(FilesFixture::rangeQuery(1, 5));
        // The status goes out within query(), before any row; other tests use its absence as proof
        // that no query was started.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QString("Querying..."));
        QTRY_COMPARE(model.rowCount(), 5);
        QCOMPARE(enable.last().at(0).toBool(), true);
        // The shown ids go out once, for the modification checker.
        QCOMPARE(shown.count(), 1);
        QCOMPARE(shown.first().first().value<idList>(), (idList{1, 2, 3, 4, 5}));
        QVERIFY(FilesFixture::waitForAllLoaded(model));

        // The row is looked up by id, so that the checks of single cells do not depend on the
        // order of the result.
        const int row = model.rowOf(1);
        QVERIFY(row >= 0);
        // Asks the model anew at each call, so the same helper shows the changed texts once icon
        // mode is switched on further down.
        auto cell = [&](int column) { return model.data(model.index(row, column)); };
        // The type matters as much as the value: numbers sort as numbers, whereas as text 10 would
        // come before 9.
        QCOMPARE(cell(0).userType(), int(QMetaType::ULongLong));
        QCOMPARE(cell(0).toULongLong(), 1ull);
        QCOMPARE(cell(1).toString(), QString("a-1.txt"));
        QCOMPARE(cell(2).toDateTime(), File::dateFromSeconds(2001));
        QCOMPARE(cell(3).userType(), int(QMetaType::ULongLong));
        QCOMPARE(cell(3).toULongLong(), 1ull);
        QCOMPARE(cell(4).toDateTime(), File::dateFromSeconds(1001));
        QCOMPARE(cell(5).toString(), QString(".txt"));
        // The tags may arrive after the rest of the record, hence the wait, and their order is not
        // fixed, hence the two spellings.
        QTRY_VERIFY(cell(6).toString() == "red, blue" || cell(6).toString() == "blue, red");
        QCOMPARE(cell(7).toString(), QString("description 1"));
        QCOMPARE(cell(8).toString(), QString("C000001"));
        QCOMPARE(cell(9).toULongLong(), 1ull);
        QVERIFY(model.data(model.index(row, 0), Qt::DecorationRole).canConvert<QPixmap>());
        QVERIFY(!model.data(model.index(row, 1), Qt::DecorationRole).isValid());
        QVERIFY(!model.data(model.index(row, 1), Qt::ToolTipRole).isValid());
        QCOMPARE(model.fileAt(row)->id, id(1));
        // A cell has no children: a flat table must answer 0 rows and no index below a valid
        // parent.
        QCOMPARE(model.rowCount(model.index(0, 0)), 0);
        QVERIFY(!model.index(0, 0, model.index(0, 0)).isValid());

        // Icon mode: a line break after each value but the id and the tags; the name carries
        // the picture.
        model.iconMode = true;
        // The helper now returns the icon mode form, so the name ends in a line break while the id
        // in column 0 stays a plain number.
        QCOMPARE(cell(1).toString(), QString("a-1.txt\n"));
        QCOMPARE(cell(3).toString(), QString("1\n"));
        QCOMPARE(cell(0).toULongLong(), 1ull);
        QVERIFY(!cell(6).toString().endsWith('\n'));
        QVERIFY(model.data(model.index(row, 1), Qt::DecorationRole).canConvert<QPixmap>());
        // The raw values stay numbers for the sort proxy.
        QCOMPARE(model.data(model.index(row, 3), ContentsModel::SortRole).userType(), int(QMetaType::ULongLong));
    }

    void flagsFollowEditMode()
    {
        // Declared before the model, so that it is destroyed after the model that refers to it.
        InteractionState interaction;
        ContentsModel model(nullptr, nullptr);
        model.setInteractionState(&interaction);
        model.query(FilesFixture::rangeQuery(1, 1));
        QTRY_COMPARE(model.rowCount(), 1);
        for (int c = 0; c < model.columnCount(); ++c) {
            const Qt::ItemFlags f = model.flags(model.index(0, c));
            QVERIFY(f & Qt::ItemIsSelectable && f & Qt::ItemIsEnabled && f & Qt::ItemIsDragEnabled);
            QVERIFY(!(f & Qt::ItemIsEditable));
            QVERIFY(!(f & Qt::ItemIsDropEnabled));
        }
        // Switched while the row is already shown and with no call on the model: flags() has to
        // take the state at the time it is asked. Only the name (column 1) and the description
        // (column 7) become editable.
        interaction.setEditModeActive(true);
        for (int c = 0; c < model.columnCount(); ++c)
            QCOMPARE(bool(model.flags(model.index(0, c)) & Qt::ItemIsEditable), c == 1 || c == 7);
    }

    void emptyResult()
    {
        ContentsModel model(nullptr, nullptr);
        QSignalSpy empty(&model, &ContentsModel::emptyResults);
        QSignalSpy enable(&model, &ContentsModel::enableViews);
        QSignalSpy stopped(&model, &ContentsModel::threadStopped);
        // The ids used by these tests stay far below 100000, so the query is valid but selects
        // nothing.
        model.query("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_id > 100000;");
        // The row count cannot be waited for here: it is 0 both before the query has finished and
        // after. The signal for empty results marks the end.
        QTRY_COMPARE(empty.count(), 1);
        QCOMPARE(enable.last().at(0).toBool(), true);
        QVERIFY(stopped.count() >= 1);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(!model.loadingThread()->isLoadingAll());
    }

    void compoundQueriesAndBoundValues()
    {
        ContentsModel model(nullptr, nullptr);
        // Files up to 10 intersected with files from 8 on leave 8, 9 and 10. They are compared as
        // a set, since the query asks for no order.
        model.query("SELECT * FROM files AS t0 WHERE t0.file_id <= 10 INTERSECT "
                    "SELECT * FROM files AS t0 WHERE t0.file_id >= 8;");
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(QSet<id>(model.rowIds().begin(), model.rowIds().end()), (QSet<id>{8, 9, 10}));
        // A search text travels as a bound value, quotes and all.
        fixture.run("UPDATE files SET file_name=? WHERE file_id=20;", {QString("it's \"odd\" 100%.txt")});
        // Spliced into the statement, the single quote in this name would end the literal; as a
        // bound value the text is matched as it is.
        model.query("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_name = ?;", {QString("it's \"odd\" 100%.txt")});
        QTRY_COMPARE(model.rowIds(), idList{20});
        // reload() runs the same query with the same values.
        model.reload();
        QTRY_COMPARE(model.rowIds(), idList{20});
        // Puts the name back for the tests that follow.
        fixture.run("UPDATE files SET file_name='a-20.txt' WHERE file_id=20;");
    }

    void dataRunsNoStatementAndQueuesTheLoad()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 50));
        QTRY_COMPARE(model.rowCount(), 50);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // Marks the loaded records as outdated, so the calls of data() below meet rows whose
        // values have to be fetched again.
        FileCache::notifyFilesModified(model.rowIds());
        // The counter belongs to the calling thread, so statements run by the loading thread do
        // not disturb the comparison.
        const quint64 before = Database::statementsRunInThisThread();
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), ContentsModel::SortRole})
                    model.data(model.index(r, c), role);
        QCOMPARE(Database::statementsRunInThisThread(), before);
        // What was asked for arrives, and the rows are repainted.
        QSignalSpy changed(&model, &ContentsModel::dataChanged);
        QTRY_VERIFY(FilesFixture::waitForAllLoaded(model));
        QTRY_VERIFY(!changed.isEmpty());
        QCOMPARE(model.data(model.index(model.rowOf(7), 1)).toString(), QString("a-7.txt"));
        // Compared once more after the reload: the records came back, yet this thread still ran no
        // statement, so the reading was done on the loading thread.
        QCOMPARE(Database::statementsRunInThisThread(), before);
    }

    void staleResultsAreDropped()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 3));
        QTRY_COMPARE(model.rowCount(), 3);
        FileLoadingThread* loader = model.loadingThread();
        // Replaces a result of three rows with one of two, so that a wrongly accepted old list
        // shows in the row count.
        model.query(FilesFixture::rangeQuery(4, 5));
        // Each query has a run number, and a result list carries that of its run. The list sent by
        // hand below has the number before the current one, so the model must ignore it although
        // its ids are valid.
        const int current = loader->currentRun();
        // A list of an earlier run that was already on its way.
        emit loader->resultsAre({1, 2, 3}, current - 1);
        QTRY_COMPARE(model.rowCount(), 2);
        // Gives any list still queued the chance to arrive before the ids are compared; checking
        // at once could miss a late overwrite.
        QCoreApplication::processEvents();
        QCOMPARE(QSet<id>(model.rowIds().begin(), model.rowIds().end()), (QSet<id>{4, 5}));
    }

    // Starts and stops the loader ten thousand times and expects no list to count as current when
    // it arrives. The loader is driven directly and not through the model's query().
    void startAndStopDeliversNothing()
    {
        ContentsModel model(nullptr, nullptr);
        FileLoadingThread* loader = model.loadingThread();
        QSignalSpy inserted(&model, &ContentsModel::rowsInserted);
        int delivered = 0;
        // The queued connection runs the lambda in this thread, when events are processed, and
        // only there is the run number compared. A list sent before a stop but handled after it
        // must no longer match.
        connect(loader, &FileLoadingThread::resultsAre, this,
                [&](const idList&, int run) { delivered += run == loader->currentRun() ? 1 : 0; }, Qt::QueuedConnection);
        const QString q = FilesFixture::rangeQuery(1, 3);
        for (int round = 0; round < 10000; ++round) {
            loader->startQuery(q);
            // Now and then the run finishes and its list is on its way before the stop.
            if (round % 10 == 0)
                loader->wait();
            loader->sendStop();
            // These rounds are also multiples of 10. In round 500 the run is waited for, so its
            // list is already queued, then it is stopped, and only then are events processed: the
            // hardest case for the run number.
            if (round % 500 == 0)
                QCoreApplication::processEvents();
        }
        // The last stop only asks the thread to end, so its end is waited for before the counts
        // are final.
        QVERIFY(loader->wait(10000));
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(model.rowCount(), 0);
    }

    // Switches queries a thousand times at irregular intervals, with model testers on the model
    // and on the proxy, and then expects exactly the last range.
    void stormOfQuerySwitches()
    {
        ContentsModel model(nullptr, nullptr);
        Sorter sorter;
        sorter.setSourceModel(&model);
        sorter.setDynamicSortFilter(true);
        sorter.sort(1, Qt::DescendingOrder);
        QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sorterTester(&sorter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The fixed seed gives the same ranges and the same pauses asked for in each run, though
        // the thread's timing still varies.
        QRandomGenerator random(12345);
        id first = 1;
        id last = 1;
        for (int i = 0; i < 1000; ++i) {
            // The range stays inside the 300 files: first is at most 250 and last at most 49 more,
            // so 299.
            first = 1 + random.bounded(250);
            last = first + random.bounded(50);
            if (random.bounded(10) == 0)
                model.clear();
            model.query(FilesFixture::rangeQuery(first, last));
            // A pause of 0 to 3 ms; with 0 only the events already queued are handled. The next
            // query therefore interrupts the run at different stages.
            const int wait = random.bounded(4);
            if (wait > 0)
                QTest::qWait(wait);
            else
                QCoreApplication::processEvents();
            // The testers report a failure from inside the model's signals, which cannot leave
            // this function, so the loop has to look for it.
            if (QTest::currentTestFailed())
                return;
        }
        idList expected;
        for (id file = first; file <= last; ++file)
            expected << file;
        QTRY_COMPARE(model.rowIds(), expected);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QCOMPARE(sorter.rowCount(), expected.size());
        // Sorted by name, descending, with every name loaded.
        QTRY_VERIFY(sorter.data(sorter.index(0, 1)).isValid());
        // Compared as text, where a-99.txt is greater than a-100.txt and so comes before it in
        // descending order.
        for (int r = 1; r < sorter.rowCount(); ++r)
            QVERIFY(sorter.data(sorter.index(r - 1, 1)).toString() >= sorter.data(sorter.index(r, 1)).toString());
    }

    // Files that leave the query leave the model together: each run of adjacent rows in one
    // removal, the rest of the rows keeping their files and their order, whether or not the
    // ids come ascending, and when the removal is spread over several events. A file that the
    // query selects again while its removal waits stays; a new result drops what waits.
    void manyRowsLeaveInRuns_data()
    {
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<int>("sliceMs");
        // A slice long enough for all the runs (the model testers check the model at each).
        QTest::newRow("ascending ids, all at once") << true << 60000;
        QTest::newRow("mixed ids, all at once") << false << 60000;
        QTest::newRow("ascending ids, a run per event") << true << 0;
        QTest::newRow("mixed ids, a run per event") << false << 0;
    }
    void manyRowsLeaveInRuns()
    {
        QFETCH(bool, ascending);
        QFETCH(int, sliceMs);
        const QString selected = "SELECT DISTINCT * FROM files AS t0 WHERE t0.file_description LIKE 'description%'";
        // The second order groups the ids by their remainder and runs down within a group: it
        // starts 294, 287, 280. Adjacent rows then do not have adjacent or ascending ids.
        const QString query = selected + (ascending ? ";" : " ORDER BY t0.file_id % 7, t0.file_id DESC;");
        ContentsModel model(nullptr, nullptr);
        model.setRemovalSliceMs(sliceMs);
        Sorter sorter;
        sorter.setSourceModel(&model);
        sorter.setDynamicSortFilter(true);
        sorter.sort(3, Qt::DescendingOrder);
        QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sorterTester(&sorter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.query(query);
        QTRY_COMPARE(model.rowCount(), 300);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        const idList before = model.rowIds();
        // Checks the setup itself: the data row must really give the order that it claims to test.
        QCOMPARE(std::is_sorted(before.cbegin(), before.cend()), ascending);

        // Scattered rows, and two runs of adjacent rows (rows 10..29 and the last 15).
        QSet<int> leavingRows;
        // Rows 40, 43 and so on to 277: 80 runs of one row each. With the two blocks that makes 82
        // runs and 115 rows, and the gap from 278 to 284 keeps the last block a run of its own.
        for (int row = 40; row < 280; row += 3)
            leavingRows << row;
        for (int row = 10; row < 30; ++row)
            leavingRows << row;
        for (int row = 285; row < 300; ++row)
            leavingRows << row;
        idList leaving;
        for (int row : qAsConst(leavingRows))
            leaving << before.at(row);
        // In no order, and one twice.
        std::shuffle(leaving.begin(), leaving.end(), std::mt19937(7));
        leaving << leaving.first();
        // Row 43 is one of the single rows near the front. Runs leave from the back, so it is
        // still waiting when the first run has gone.
        const id comesBack = before.at(43);
        QVERIFY(sharedDatabase->query(QString("UPDATE files SET file_description='gone' WHERE file_id IN %1;")
                                          .arg(Database::toSqlList(leaving)),
                                      true)
                    .isActive());
        // Puts the descriptions back in its destructor, so that this happens even when a failing
        // check returns early; the next tests select files by that text. The one call of arg()
        // fills both places of %1.
        struct Restore {
            idList files;
            ~Restore()
            {
                for (id file : files)
                    sharedDatabase->query(
                        QString("UPDATE files SET file_description='description %1' WHERE file_id=%1;").arg(file),
                        true);
            }
        } restore{leaving};

        // Recorded just before each removal. As the runs go from last to first, the rows in front
        // have not moved yet, so the recorded numbers equal the positions in the list taken
        // before.
        QList<QPair<int, int>> removals;
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&](const QModelIndex&, int first, int last) { removals << qMakePair(first, last); });
        model.refreshVisibility(leaving);
        if (sliceMs > 0)
            QVERIFY(!model.removalPending());
        if (sliceMs == 0) {
            // One run went at once, the others wait for the next events.
            QCOMPARE(removals.size(), 1);
            QVERIFY(model.removalPending());
            // Selected again while its removal waits: it stays.
            QVERIFY(sharedDatabase->query(QString("UPDATE files SET file_description='description' WHERE "
                                                  "file_id=%1;")
                                              .arg(comesBack),
                                          true)
                        .isActive());
            // The text 'description' without a number still matches the pattern, since the percent
            // sign also stands for nothing. The file is thus selected again and must drop out of
            // the waiting removal.
            model.refreshVisibility({comesBack});
            QVERIFY(model.rowOf(comesBack) >= 0);
        }
        QTRY_VERIFY(!model.removalPending());
        // Every run in one removal, the last first.
        QCOMPARE(removals.size(), sliceMs == 0 ? 2 + 80 - 1 : 2 + 80);
        QCOMPARE(removals.first(), qMakePair(285, 299));
        QCOMPARE(removals.last(), qMakePair(10, 29));
        // Each run must end before the one removed earlier begins.
        for (int i = 1; i < removals.size(); ++i)
            QVERIFY(removals.at(i).second < removals.at(i - 1).first);

        idList expected;
        for (int row = 0; row < before.size(); ++row)
            if (!leavingRows.contains(row) || (sliceMs == 0 && before.at(row) == comesBack))
                expected << before.at(row);
        QCOMPARE(model.rowIds(), expected);
        QCOMPARE(sorter.rowCount(), expected.size());
        // The two lookups must agree for each row that stays: after a removal the row numbers kept
        // for the ids behind it have to be moved as well.
        for (int row = 0; row < expected.size(); ++row) {
            QCOMPARE(model.rowOf(expected.at(row)), row);
            QCOMPARE(model.idAt(row), expected.at(row));
        }
        for (id file : qAsConst(leaving))
            if (sliceMs != 0 || file != comesBack)
                QCOMPARE(model.rowOf(file), -1);
        // Sorted by size, descending, with the rows that stayed.
        for (int r = 1; r < sorter.rowCount(); ++r)
            QVERIFY(sorter.data(sorter.index(r - 1, 3), ContentsModel::SortRole).toULongLong()
                    > sorter.data(sorter.index(r, 3), ContentsModel::SortRole).toULongLong());

        // A new result drops the removal that waits.
        model.setRemovalSliceMs(0);
        // Two files that are not neighbours make two runs. With a slice of 0 the first goes within
        // the call and the second is left waiting, which is what this part needs.
        QVERIFY(sharedDatabase->query(QString("UPDATE files SET file_description='gone' WHERE file_id IN (%1, %2);")
                                          .arg(expected.at(1))
                                          .arg(expected.at(5)),
                                      true)
                    .isActive());
        // Handed to the same restorer, which works through the list when the test ends.
        restore.files << expected.at(1) << expected.at(5);
        model.refreshVisibility({expected.at(1), expected.at(5)});
        QVERIFY(model.removalPending());
        // The removal changes the row count too, so the arrival of the new result is recognised by
        // the signal that enables the views.
        QSignalSpy shown(&model, &ContentsModel::enableViews);
        model.query(FilesFixture::rangeQuery(1, 3));
        QVERIFY(shown.wait(10000));
        QVERIFY(!model.removalPending());
        QCOMPARE(model.rowIds(), (idList{1, 2, 3}));
        // An event for the dropped removal may still be queued; it must find nothing to remove
        // from the new rows.
        QCoreApplication::processEvents();
        QCOMPARE(model.rowIds(), (idList{1, 2, 3}));
    }

    // Many rows that leave together go in one step: the model resets once (after telling
    // the sort proxy which rows go) where every row goes or the rows are spread over many
    // runs, and removes a few runs one by one. The proxy removes the rows in the order it
    // shows them: run by run where they are adjacent there, else in one change of layout.
    // The rows that stay keep their order, their selection and the current item.
    void manyLeavingRowsGoInOneStep_data()
    {
        QTest::addColumn<bool>("mixedModelOrder");
        QTest::addColumn<int>("sortOrder"); // -1: not sorted
        QTest::addColumn<QString>("leaving"); // which ids leave
        QTest::addColumn<int>("modelResets");
        QTest::addColumn<int>("modelRemovals");
        QTest::addColumn<int>("shownResets");
        QTest::addColumn<int>("shownRemovals");
        QTest::addColumn<int>("shownLayoutChanges");
        // Removal in one step above 4 runs in the model, one change of layout above 4 runs
        // of shown rows.
        QTest::newRow("all rows") << false << int(Qt::DescendingOrder) << "all" << 1 << 0 << 1 << 0 << 0;
        // Nine of ten ids leave, 1 to 9, 11 to 19 and so on: 30 runs in the model and 30 where
        // shown. Both are above the limit of 4, hence one reset of the model and one change of
        // layout in the proxy.
        QTest::newRow("most rows, scattered") << false << int(Qt::DescendingOrder) << "most" << 1 << 0 << 0 << 0 << 1;
        QTest::newRow("most rows, scattered, not sorted") << false << -1 << "most" << 1 << 0 << 0 << 0 << 1;
        // Four single files make four runs, exactly the limit, which still counts as few: each run
        // is removed by itself in both places.
        QTest::newRow("a few scattered rows") << false << int(Qt::DescendingOrder) << "few" << 0 << 4 << 0 << 4 << 0;
        // Ids 1 to 200 leave. Ordered by remainder they end each of the seven groups, so the model
        // has 7 runs and resets; sorted by id they are the rows 0 to 199, a single run for the
        // proxy.
        QTest::newRow("most rows, adjacent where shown")
            << true << int(Qt::AscendingOrder) << "first" << 1 << 0 << 0 << 1 << 0;
        // The ids with remainder 3 form one group, a single run in the model. Sorted by id they
        // are each seventh row, 43 runs, so the proxy changes its layout once.
        QTest::newRow("one run of the model, scattered where shown")
            << true << int(Qt::AscendingOrder) << "group" << 0 << 1 << 0 << 0 << 1;
    }
    void manyLeavingRowsGoInOneStep()
    {
        QFETCH(bool, mixedModelOrder);
        QFETCH(int, sortOrder);
        QFETCH(QString, leaving);
        QFETCH(int, modelResets);
        QFETCH(int, modelRemovals);
        QFETCH(int, shownResets);
        QFETCH(int, shownRemovals);
        QFETCH(int, shownLayoutChanges);
        const QString selected = "SELECT DISTINCT * FROM files AS t0 WHERE t0.file_description LIKE 'description%'";
        ContentsModel model(nullptr, nullptr);
        // A small limit lets 300 files reach both ways of removal, the reset and the run by run
        // one.
        model.setBulkRemovalRuns(4);
        // Runs removed one by one all go in the call (the model testers check each).
        model.setRemovalSliceMs(60000);
        Sorter sorter;
        // The proxy has a limit of its own, because a set of files can form other runs in the
        // shown order than in the model.
        sorter.setRemovedRunsLimit(4);
        sorter.setSourceModel(&model);
        // Sizes are the ids: sorted by size, the shown order is the order of the ids.
        if (sortOrder >= 0)
            sorter.sort(3, Qt::SortOrder(sortOrder));
        QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester sorterTester(&sorter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.query(selected + (mixedModelOrder ? " ORDER BY t0.file_id % 7, t0.file_id DESC;" : ";"));
        QTRY_COMPARE(model.rowCount(), 300);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // The proxy may still be sorting when the records are loaded; the shown order is recorded
        // only once it has settled.
        QTRY_VERIFY(!sorter.isSorting());
        // Reads the ids in the order of the proxy by mapping each shown row back to its model row,
        // so it works for sorted and unsorted views alike.
        const auto shownIds = [&] {
            idList shown;
            for (int row = 0; row < sorter.rowCount(); ++row)
                shown << model.idAt(sorter.mapToSource(sorter.index(row, 0)).row());
            return shown;
        };
        const idList before = shownIds();
        // Makes sure that the proxy is sorted as the data row says; without a sort there is
        // nothing to check.
        if (sortOrder == Qt::DescendingOrder)
            QVERIFY(std::is_sorted(before.crbegin(), before.crend()));
        else if (sortOrder == Qt::AscendingOrder)
            QVERIFY(std::is_sorted(before.cbegin(), before.cend()));

        idList gone;
        for (id file = 1; file <= 300; ++file) {
            const bool goes = leaving == "all" || (leaving == "most" && file % 10 != 0)
                || (leaving == "few" && (file == 5 || file == 50 || file == 150 || file == 250))
                || (leaving == "first" && file <= 200) || (leaving == "group" && file % 7 == 3);
            if (goes)
                gone << file;
        }
        // Every third shown row selected; the current item on a row that stays (if any).
        QItemSelectionModel selection(&sorter);
        QItemSelection chosen;
        QSet<id> selectedIds;
        // Whole rows are selected, from column 0 to the last, because the check at the end looks
        // for whole rows.
        for (int row = 0; row < sorter.rowCount(); row += 3) {
            chosen.select(sorter.index(row, 0), sorter.index(row, sorter.columnCount() - 1));
            selectedIds << before.at(row);
        }
        selection.select(chosen, QItemSelectionModel::Select);
        // Takes the first row from 150 on whose file stays. In the case where ids 1 to 200 leave,
        // that is row 200 with file 201. If all files leave, row 150 itself will do, as the
        // current item has to vanish.
        id current = noId;
        for (int row = 150; row < before.size() && current == noId; ++row)
            if (!gone.contains(before.at(row)) || leaving == "all")
                current = before.at(row);
        // NoUpdate moves the current item and leaves the selection as built above. Column 1 is
        // chosen so that the check at the end can tell that the column is kept.
        selection.setCurrentIndex(sorter.index(before.indexOf(current), 1), QItemSelectionModel::NoUpdate);

        QVERIFY(sharedDatabase->query(QString("UPDATE files SET file_description='gone' WHERE file_id IN %1;")
                                          .arg(Database::toSqlList(gone)),
                                      true)
                    .isActive());
        // Restores the descriptions when the test ends, early or not, in one statement that
        // rebuilds each text from the file's own id.
        struct Restore {
            idList files;
            ~Restore()
            {
                sharedDatabase->query(
                    QString("UPDATE files SET file_description='description ' || file_id WHERE file_id IN %1;")
                        .arg(Database::toSqlList(files)),
                    true);
            }
        } restore{gone};

        // Connected only now, so that the resets and layout changes of loading and sorting are not
        // counted.
        QSignalSpy modelReset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy modelRemoved(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy shownReset(&sorter, &QAbstractItemModel::modelReset);
        QSignalSpy shownRemoved(&sorter, &QAbstractItemModel::rowsRemoved);
        QSignalSpy shownLayout(&sorter, &QAbstractItemModel::layoutChanged);
        // The counts are compared right after the call, with no wait: the whole removal, in the
        // model and in the proxy, has to be finished when it returns.
        model.refreshVisibility(gone);
        QVERIFY(!model.removalPending());
        QCOMPARE(modelReset.count(), modelResets);
        QCOMPARE(modelRemoved.count(), modelRemovals);
        QCOMPARE(shownReset.count(), shownResets);
        QCOMPARE(shownRemoved.count(), shownRemovals);
        QCOMPARE(shownLayout.count(), shownLayoutChanges);

        // The rows that stay, in the order they were shown.
        idList expected;
        for (id file : before)
            if (!gone.contains(file))
                expected << file;
        QCOMPARE(shownIds(), expected);
        QCOMPARE(model.rowCount(), expected.size());
        for (id file : qAsConst(gone))
            QCOMPARE(model.rowOf(file), -1);
        for (id file : qAsConst(expected))
            QCOMPARE(model.idAt(model.rowOf(file)), file);
        // What stays selected is what was selected of the rows that stay, whole rows.
        QSet<id> selectedAfter;
        // Lists only rows that are selected in all columns. The row number refers to the rows
        // left, so expected turns it into the file's id.
        for (const QModelIndex& index : selection.selectedRows(0)) {
            QVERIFY(selection.isRowSelected(index.row(), QModelIndex()));
            selectedAfter << expected.at(index.row());
        }
        QSet<id> expectedSelected;
        for (id file : qAsConst(selectedIds))
            if (!gone.contains(file))
                expectedSelected << file;
        QCOMPARE(selectedAfter, expectedSelected);
        if (expected.isEmpty()) {
            QVERIFY(!selection.currentIndex().isValid());
        } else {
            QVERIFY(selection.currentIndex().isValid());
            // The current item must follow its file: the row number may have changed, the id and
            // the column may not.
            QCOMPARE(expected.at(selection.currentIndex().row()), current);
            QCOMPARE(selection.currentIndex().column(), 1);
        }
    }

    // The rows whose thumbnails arrived are repainted, every column, within the rows shown.
    void updateRangeRepaintsTheRows_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("changedFirst"); // -1: nothing is repainted
        QTest::addColumn<int>("changedLast");
        QTest::newRow("one row") << 2 << 2 << 2 << 2;
        QTest::newRow("inner rows") << 1 << 3 << 1 << 3;
        // Five files give the rows 0 to 4. A range of 3 to 10 is therefore cut to 3 to 4, and -2
        // to 0 to row 0; 7 to 9 has no row in common with them.
        QTest::newRow("past the last row") << 3 << 10 << 3 << 4;
        QTest::newRow("before the first row") << -2 << 0 << 0 << 0;
        QTest::newRow("no row") << 7 << 9 << -1 << -1;
        QTest::newRow("reversed") << 3 << 1 << -1 << -1;
    }
    void updateRangeRepaintsTheRows()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, changedFirst);
        QFETCH(int, changedLast);
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 5));
        QTRY_COMPARE(model.rowCount(), 5);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Delivered as the thumbnail thread delivers it, through the meta-object.
        QVERIFY(QMetaObject::invokeMethod(&model, "updateRange", Q_ARG(indexRange, indexRange(first, last))));
        // Within one thread invokeMethod() calls the slot directly, so any signal has been
        // recorded by now and a count of 0 is final.
        if (changedFirst < 0) {
            QCOMPARE(changed.count(), 0);
            return;
        }
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model.index(changedFirst, 0));
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model.index(changedLast, model.columnCount() - 1));
        // An empty list of roles tells the views that any role may have changed, so they fetch
        // both picture and text again.
        QVERIFY(changed.at(0).at(2).value<QVector<int>>().isEmpty());
    }

    // The selected files that the database holds, each once, go to the background thread
    // with the target folder.
    void externaliseFilesHandsTheFilesOver()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 5));
        QTRY_COMPARE(model.rowCount(), 5);
        QSignalSpy requested(&model, &ContentsModel::externaliseFilesRequested);
        // Row 3 appears twice, in different columns, and stands for one file. The ids follow the
        // order in which the rows first appear: file 4, then file 2.
        const QModelIndexList selection = {model.index(3, 0), model.index(1, 1), model.index(3, 2)};
        model.externaliseFiles("/target", selection);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(0).value<idList>(), (idList{4, 2}));
        QCOMPARE(requested.at(0).at(1).toString(), QString("/target"));
        // With nothing selected no request goes out, so the count stays at 1.
        model.externaliseFiles("/target", {});
        QCOMPARE(requested.count(), 1);
    }

    void clearKeepsResultsOnTheirWayOut()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 200));
        // Called before any event is processed, so the list of the query is either still being
        // made or waiting in the queue.
        model.clear();
        // Gives the thread time to finish and delivers what it has sent; the next two lines make
        // sure that it has ended and that its last events are handled too.
        QTest::qWait(50);
        QVERIFY(model.loadingThread()->wait(5000));
        QCoreApplication::processEvents();
        QCOMPARE(model.rowCount(), 0);
    }

    void reloadAfterDatabaseChange()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1, 4));
        QTRY_COMPARE(model.rowCount(), 4);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        ThumbnailCache::clearImages();
        QSignalSpy enable(&model, &ContentsModel::enableViews);
        QSignalSpy status(&model, &ContentsModel::statusUpdate);
        // With true the model only empties itself: rows and cached records are gone when the call
        // returns, the views are disabled, and no query follows. The missing status message
        // confirms this, as query() sends it at once.
        model.reload(true);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(FileCache::count(), 0);
        QCOMPARE(enable.count(), 1);
        QCOMPARE(enable.at(0).at(0).toBool(), false);
        QCOMPARE(status.count(), 0);
        QVERIFY(model.loadingThread()->currentQuery().isNull());
    }

    void reloadAsksTheOpenNode()
    {
        ContentsLinksDouble tree;
        ContentsModel model(nullptr, nullptr);
        model.setQuerySource(&tree);
        model.query(FilesFixture::rangeQuery(1, 2));
        QTRY_COMPARE(model.rowCount(), 2);
        // The open node's query takes precedence over the last one run: the model showed files 1
        // and 2, and the reload brings 3 to 5.
        tree.nodeQuery = [] { return FilesFixture::rangeQuery(3, 5); };
        model.reload();
        QTRY_COMPARE(model.rowCount(), 3);
        // An empty answer from the node must not empty the list: the three files stay.
        tree.nodeQuery = [] { return QString(); };
        model.reload();
        QTRY_COMPARE(model.rowCount(), 3);
    }

    void tagContentsGoThroughTheBuilder()
    {
        ContentsLinksDouble tree;
        ContentsModel model(nullptr, nullptr);
        model.setQuerySource(&tree);
        QList<listPair> asked;
        // Takes the place of the builder that turns tags into a query: it notes what was asked for
        // and returns a fixed range, so the result does not depend on the tags.
        tree.queryBuilder = [&](const listPair& requirements, bool relationships, const idList& anyOf) {
            asked << requirements;
            Q_UNUSED(relationships)
            Q_UNUSED(anyOf)
            return FilesFixture::rangeQuery(1, 2);
        };
        QSignalSpy status(&model, &ContentsModel::statusUpdate);
        // Without any tag neither call may start a query. The status message would go out within
        // the call, so no wait is needed to see that it is missing.
        model.showTagContents(listPair(), listPair());
        model.showTagContentsWithLogicalOperator({}, {});
        QCOMPARE(status.count(), 0);
        model.showTagContentsWithLogicalOperator({1}, {});
        QTRY_COMPARE(model.rowCount(), 2);
        // A first list of {1} with an empty second one reaches the builder as that same pair.
        QCOMPARE(asked.last(), listPair(idList{1}, idList()));
        model.showTagContents(listPair({2}, {3}), listPair());
        QCOMPARE(asked.last(), listPair(idList{2}, idList{3}));
    }

    // File 30 keeps the new text afterwards. The tests that select files by the prefix of the
    // description need all 300 and therefore stand above this one.
    void editingTheDescription()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(30, 30));
        QTRY_COMPARE(model.rowCount(), 1);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QSignalSpy metadata(&model, &ContentsModel::reloadFileMetadata);
        const QModelIndex description = model.index(0, 7);
        // No interaction state is set on this model, and setData() stores the text all the same;
        // the write is done when it returns, as the query below reads it back.
        QVERIFY(model.setData(description, "It's \"new\""));
        QCOMPARE(metadata.count(), 1);
        QSqlQuery q = sharedDatabase->query("SELECT file_description FROM files WHERE file_id=30;");
        QCOMPARE(q.value(0).toString(), QString("It's \"new\""));
        QCOMPARE(model.data(description).toString(), QString("It's \"new\""));
        // The same text again writes nothing.
        QVERIFY(!model.setData(description, "It's \"new\""));
        // The name with spaces around it is the same name.
        QVERIFY(!model.setData(model.index(0, 1), "  a-30.txt  "));
        // The size is not a text to edit: setData() refuses the column, whatever the value.
        QVERIFY(!model.setData(model.index(0, 3), "5"));
    }

    void updatedFilesAreLoadedAgain()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(40, 42));
        QTRY_COMPARE(model.rowCount(), 3);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        // Written past the model and the cache, which go on showing the old name until they are
        // told.
        fixture.run("UPDATE files SET file_name='renamed.txt' WHERE file_id=41;");
        QSignalSpy changed(&model, &ContentsModel::dataChanged);
        // File 999 is not in this model. It must be passed over without a signal, so exactly one
        // change, that of file 41, is announced.
        FileCache::notifyFilesModified({41, 999});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), model.rowOf(41));
        // Asking for the value is what queues the new load; the result is of no interest yet, and
        // the next line waits for the new name.
        model.data(model.index(model.rowOf(41), 1));
        QTRY_COMPARE(model.data(model.index(model.rowOf(41), 1)).toString(), QString("renamed.txt"));
        fixture.run("UPDATE files SET file_name='a-41.txt' WHERE file_id=41;");
    }

    void newFileSelected()
    {
        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(50, 50));
        QTRY_COMPARE(model.rowCount(), 1);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QSignalSpy selected(&model, &ContentsModel::showDifferentMetadata);
        // An invalid index, as when nothing is selected, must send no signal; the count of 1 below
        // comes from the second call alone.
        model.newFileSelected(QModelIndex());
        model.newFileSelected(model.index(0, 3));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).value<id>(), id(50));
    }

    void externalPathsAreRepaired()
    {
        // One file beside the database under its relative path but with a stale absolute
        // path, one file gone altogether.
        QDir folder(QFileInfo(fixture.path).absolutePath());
        // The file is created in a folder beside the database, because the relative path is taken
        // from the database's place.
        QVERIFY(folder.mkpath("linked"));
        QFile present(folder.filePath("linked/here.txt"));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.close();
        FilesFixture::Row row;
        row.internal = false;
        row.name = "here.txt";
        row.absolutePath = "/nowhere/old/here.txt";
        row.relativePath = "linked/here.txt";
        fixture.addFile(1001, row);
        row.name = "gone.txt";
        row.absolutePath = "/nowhere/gone.txt";
        row.relativePath = "linked/gone.txt";
        fixture.addFile(1002, row);

        ContentsModel model(nullptr, nullptr);
        model.query(FilesFixture::rangeQuery(1001, 1002));
        QTRY_COMPARE(model.rowCount(), 2);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        const File* here = FileCache::fileAt(1001);
        QCOMPARE(here->absolutePath.toString(), QFileInfo(present).absoluteFilePath());
        QCOMPARE(here->relativePath.toString(), QString("linked/here.txt"));
        // The repair must reach the database as well as the cached record, so the path is asked of
        // the database too.
        QCOMPARE(sharedDatabase->getAbsoluteFilePath(1001), QFileInfo(present).absoluteFilePath());
        // The missing file keeps its stored path; marking it is the checker's work.
        QCOMPARE(FileCache::fileAt(1002)->absolutePath.toString(), QString("/nowhere/gone.txt"));
    }

    // An edit of a row whose record is not cached reads it on the window's thread. While
    // another connection (another program, its question open) holds the write lock, the
    // repair of its stale path waits no longer than a load of the loading thread would: the
    // record comes with its stored paths, and the next load, the lock free, repairs them
    // and shows the repaired ones.
    void editOfAnUncachedRowWaitsForItsRepairAsALoadDoes()
    {
        QDir folder(QFileInfo(fixture.path).absolutePath());
        QVERIFY(folder.mkpath("edited"));
        QFile present(folder.filePath("edited/there.txt"));
        QVERIFY(present.open(QIODevice::WriteOnly));
        present.close();
        const QString real = QFileInfo(present).absoluteFilePath();
        const QString stale = QStringLiteral("/nowhere/before/there.txt");
        FilesFixture::Row row;
        row.internal = false;
        row.name = "there.txt";
        row.absolutePath = stale;
        row.relativePath = "edited/there.txt";
        fixture.addFile(1101, row);
        // The test depends on this: for a cached record the edit would have nothing to read, and
        // no repair would be tried.
        QVERIFY(!FileCache::contains(1101));

        // A second connection to the same database file, so that its write transaction locks out
        // the shared one as another program's would.
        std::unique_ptr<Database> other(new Database(DBSpecifier(fixture.path), true));
        QElapsedTimer held;
        held.start();
        QCOMPARE(other->beginWriteTransaction([&] { return held.elapsed() > 10000; }, {}), Database::WriteStart::Began);
        RecordingPrompter prompter;
        // This model has run no query yet, so the record can only be read by the edit itself, in
        // this thread.
        ContentsModel model(nullptr, nullptr);
        // The name as it is: the record is read, and nothing is to be written nor told.
        QVERIFY(!model.storeEditedText(1101, File::NameKind, "there.txt"));
        QCOMPARE(prompter.count(), 0);
        QVERIFY(FileCache::contains(1101));
        // Neither the cached record nor the database has changed: the repair was given up, and the
        // record is still usable with its stale path.
        QCOMPARE(FileCache::fileAt(1101)->absolutePath.toString(), stale);
        QCOMPARE(sharedDatabase->getAbsoluteFilePath(1101), stale);
        // Frees the write lock. The query below then loads the row again, although its record is
        // already cached, and this time the repair can be written.
        QVERIFY(other->rollback());

        model.query(FilesFixture::rangeQuery(1101, 1101));
        QTRY_COMPARE(model.rowCount(), 1);
        QVERIFY(FilesFixture::waitForAllLoaded(model));
        QCOMPARE(sharedDatabase->getAbsoluteFilePath(1101), real);
        QCOMPARE(FileCache::fileAt(1101)->absolutePath.toString(), real);
    }

    // Changes between two databases with overlapping ids while records are still loading, and
    // expects that none from the first shows up after the change.
    void switchingDatabasesWhileLoading()
    {
        // Opening this fixture moves the shared database over to its file, which is why the first
        // one is opened again below. Its folder is deleted when the test returns.
        FilesFixture other;
        const QString firstPath = fixture.path;
        // A second database whose files have the same ids but other names.
        QVERIFY(other.open("other.tov"));
        fill(other, "b", 3000);
        QVERIFY(sharedDatabase->open(firstPath) == Database::OpenSuccess);
        fill(fixture, "big", 0);
        {
            QVERIFY(sharedDatabase->beginTransaction());
            // Three thousand more files, so that the loading takes long enough to be interrupted.
            // The names start with a-, those of the other database with b-.
            for (int i = 2000; i < 5000; ++i)
                fixture.addFile(id(i), QString("a-%1.txt").arg(i));
            QVERIFY(sharedDatabase->commit());
        }

        ContentsModel model(nullptr, nullptr);
        for (int round = 0; round < 5; ++round) {
            QVERIFY(sharedDatabase->open(firstPath) == Database::OpenSuccess);
            model.reload(true);
            model.query("SELECT DISTINCT * FROM files AS t0;");
            QTRY_VERIFY(model.rowCount() > 0);
            // The first round switches as soon as rows appear, the later ones 2, 4, 6 and 8 ms
            // afterwards, so the switch meets the loading at different points.
            if (round > 0)
                QTest::qWait(round * 2);
            // The switch: every thread stopped, the other database opened, the model reloaded.
            model.stopThreads();
            // The order matters: the threads are stopped before the database is exchanged, so none
            // of them reads across the change, and only then is the model emptied.
            QVERIFY(sharedDatabase->open(other.path) == Database::OpenSuccess);
            model.reload(true);
            QCOMPARE(FileCache::count(), 0);
            // Events run during this pause; a record delivered late by a stopped thread would
            // raise the count from 0.
            QTest::qWait(5);
            QCOMPARE(FileCache::count(), 0);
            model.query("SELECT DISTINCT * FROM files AS t0;");
            QTRY_COMPARE(model.rowCount(), 3000);
            QVERIFY(FilesFixture::waitForAllLoaded(model));
            // An id such as 2500 exists in both databases, so a stale record would not be missed
            // by its id; only the prefix of the name gives it away.
            for (int r = 0; r < model.rowCount(); ++r)
                QVERIFY2(model.data(model.index(r, 1)).toString().startsWith("b-"),
                         qPrintable(model.data(model.index(r, 1)).toString()));
        }
        // Returns to the first database before the local fixture goes and takes the folder of the
        // other one with it.
        QVERIFY(sharedDatabase->open(firstPath) == Database::OpenSuccess);
        model.reload(true);
    }
};

TOVIK_TEST_MAIN(TestContentsModel)
#include "tst_contentsmodel.moc"
