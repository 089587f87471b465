#include "testmain.h"

#include <QDesktopServices>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "platform/desktopservices.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/sorter.h"
#include "filesfixture.h"
#include "recordingprompter.h"

// Receives the URLs that QDesktopServices would hand to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// The desktop's services with the opening of a folder answered by the test.
class FolderOpenerAnswering : public DesktopServices
{
public:
    bool opens = true;
    QStringList folders;

protected:
    bool openFolder(const QString& folder) override
    {
        folders << folder;
        return opens;
    }
};

class TestSorter : public QObject
{
    Q_OBJECT
    FilesFixture fixture;
    ContentsModel* model = nullptr;
    Sorter* sorter = nullptr;
    bool largeSetAdded = false;

    QList<id> sortedIds(int column, Qt::SortOrder order)
    {
        sorter->sort(column, order);
        QList<id> result;
        for (int r = 0; r < sorter->rowCount(); ++r)
            result << sorter->data(sorter->index(r, 0)).toULongLong();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.open());
        auto add = [&](id file, const QString& name, quint64 size, quint32 modified) {
            FilesFixture::Row row;
            row.name = name;
            row.size = size;
            row.modified = modified;
            row.added = 100;
            fixture.addFile(file, row);
        };
        add(1, "apple.txt", 10, 300);
        add(2, "Zebra.txt", 9, 100);
        add(3, "apple.txt", 100, 200);
        add(4, "banana.txt", 2, 1000000);
        model = new ContentsModel(this, nullptr);
        sorter = new Sorter(this);
        sorter->setSourceModel(model);
        sorter->setDynamicSortFilter(true);
        model->query(FilesFixture::rangeQuery(1, 4));
        QTRY_COMPARE(model->rowCount(), 4);
        QTRY_VERIFY(FileCache::contains(1) && FileCache::contains(2) && FileCache::contains(3)
                    && FileCache::contains(4));
    }
    void init() { model->iconMode = false; }

    void byName()
    {
        // Code-unit order: capitals first; equal names by id, in the direction of the sort.
        QCOMPARE(sortedIds(1, Qt::AscendingOrder), (QList<id>{2, 1, 3, 4}));
        QCOMPARE(sortedIds(1, Qt::DescendingOrder), (QList<id>{4, 3, 1, 2}));
    }

    void bySizeAndDatesAsValuesInBothModes_data()
    {
        QTest::addColumn<bool>("iconMode");
        QTest::newRow("list") << false;
        QTest::newRow("icons") << true;
    }
    void bySizeAndDatesAsValuesInBothModes()
    {
        QFETCH(bool, iconMode);
        model->iconMode = iconMode;
        // 2 < 9 < 10 < 100, not "10" < "100" < "2" < "9".
        QCOMPARE(sortedIds(3, Qt::AscendingOrder), (QList<id>{4, 2, 1, 3}));
        QCOMPARE(sortedIds(2, Qt::AscendingOrder), (QList<id>{2, 3, 1, 4}));
        // Equal addition dates fall back on the id.
        QCOMPARE(sortedIds(4, Qt::AscendingOrder), (QList<id>{1, 2, 3, 4}));
    }

    void byThumbnailColumnIsById()
    {
        QCOMPARE(sortedIds(0, Qt::DescendingOrder), (QList<id>{4, 3, 2, 1}));
    }

    void sortedViewFollowsRecordsArrivingInBulk()
    {
        QVERIFY(sharedDatabase->beginTransaction());
        for (int i = 0; i < 3000; ++i) {
            FilesFixture::Row row;
            row.name = QString("n%1.txt").arg((i * 7919) % 3000, 4, 10, QLatin1Char('0'));
            row.size = quint64((i * 104729) % 5000);
            fixture.addFile(id(10000 + i), row);
        }
        QVERIFY(sharedDatabase->commit());
        FileCache::clear();
        ContentsModel bulk(nullptr, nullptr);
        Sorter sorted;
        sorted.setSourceModel(&bulk);
        sorted.setDynamicSortFilter(true);
        sorted.sort(1, Qt::DescendingOrder);
        QSignalSpy layouts(&bulk, &ContentsModel::layoutChanged);
        bulk.query(FilesFixture::rangeQuery(10000, 12999));
        QTRY_COMPARE(sorted.rowCount(), 3000);
        QTRY_VERIFY(!bulk.loadingThread()->isLoadingAll() && !layouts.isEmpty());
        QTRY_COMPARE(sorted.data(sorted.index(0, 1)).toString(), QString("n2999.txt"));
        for (int r = 1; r < sorted.rowCount(); ++r)
            QVERIFY(sorted.data(sorted.index(r - 1, 1)).toString() > sorted.data(sorted.index(r, 1)).toString());
        // A re-sort by size of the loaded rows compares numbers.
        sorted.sort(3, Qt::AscendingOrder);
        for (int r = 1; r < sorted.rowCount(); ++r)
            QVERIFY(sorted.data(sorted.index(r - 1, 3)).toULongLong() <= sorted.data(sorted.index(r, 3)).toULongLong());
    }

    // Files 20000..22999 with names, descriptions and sizes in shuffled orders.
    void addLargeSet()
    {
        if (largeSetAdded)
            return;
        largeSetAdded = true;
        QVERIFY(sharedDatabase->beginTransaction());
        for (int i = 0; i < 3000; ++i) {
            FilesFixture::Row row;
            row.name = QString("m%1.txt").arg((i * 7919) % 3000, 4, 10, QLatin1Char('0'));
            row.description = QString("d%1").arg((i * 104729) % 3000, 4, 10, QLatin1Char('0'));
            row.size = quint64((i * 31) % 700);
            fixture.addFile(id(20000 + i), row);
        }
        QVERIFY(sharedDatabase->commit());
    }

    // The rows of the proxy in order: every model row once, sorted by the column's values
    // (ties by id, all in the direction of the sort).
    static void verifyOrder(Sorter& sorted, ContentsModel& model, int column, Qt::SortOrder order)
    {
        QCOMPARE(sorted.rowCount(), model.rowCount());
        QSet<id> seen;
        for (int r = 0; r < sorted.rowCount(); ++r)
            seen.insert(model.idAt(sorted.mapToSource(sorted.index(r, 0)).row()));
        QCOMPARE(seen.size(), model.rowCount());
        for (int r = 1; r < sorted.rowCount(); ++r) {
            const QVariant a = sorted.data(sorted.index(r - 1, column), ContentsModel::SortRole);
            const QVariant b = sorted.data(sorted.index(r, column), ContentsModel::SortRole);
            const id idA = model.idAt(sorted.mapToSource(sorted.index(r - 1, 0)).row());
            const id idB = model.idAt(sorted.mapToSource(sorted.index(r, 0)).row());
            int c = a.userType() == QMetaType::QString
                        ? QString::compare(a.toString(), b.toString())
                        : (a.toULongLong() < b.toULongLong() ? -1 : (a.toULongLong() > b.toULongLong() ? 1 : 0));
            if (c == 0)
                c = idA < idB ? -1 : 1;
            QVERIFY2(order == Qt::AscendingOrder ? c < 0 : c > 0,
                     qPrintable(QString("rows %1 and %2: %3, %4").arg(r - 1).arg(r).arg(a.toString(), b.toString())));
        }
    }

    // Above the row count of background sorts, the rows arrive unsorted and are ordered off
    // the window's thread; the result is the same complete order.
    void largeModelSortsInTheBackground_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::newRow("name, descending") << 1 << Qt::DescendingOrder;
        QTest::newRow("size, ascending") << 3 << Qt::AscendingOrder;
        QTest::newRow("description, ascending") << 7 << Qt::AscendingOrder;
    }
    void largeModelSortsInTheBackground()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        addLargeSet();
        FileCache::clear();
        ContentsModel bulk(nullptr, nullptr);
        Sorter sorted;
        sorted.setBackgroundSortRows(100);
        sorted.setSourceModel(&bulk);
        sorted.sort(column, order);
        // The column titles show without rows.
        QCOMPARE(sorted.headerData(1, Qt::Horizontal), bulk.headerData(1, Qt::Horizontal));
        QSignalSpy done(&sorted, &Sorter::sorted);
        bulk.query(FilesFixture::rangeQuery(20000, 22999));
        QTRY_COMPARE(sorted.rowCount(), 3000);
        QVERIFY(FilesFixture::waitForAllLoaded(bulk));
        QTRY_VERIFY(!sorted.isSorting());
        QVERIFY(!done.isEmpty());
        verifyOrder(sorted, bulk, column, order);
        // Another column, asked while rows are shown: the same in the background.
        sorted.sort(1, Qt::AscendingOrder);
        QTRY_VERIFY(!sorted.isSorting());
        verifyOrder(sorted, bulk, 1, Qt::AscendingOrder);
        // No column: the model's order again.
        sorted.sort(-1);
        for (int r = 0; r < sorted.rowCount(); r += 97)
            QCOMPARE(sorted.mapToSource(sorted.index(r, 1)), bulk.index(r, 1));
    }

    // Changes while a large model is sorted: a selected row stays selected as rows move, a
    // changed value moves its row to its place, removed rows leave the order complete.
    void largeModelFollowsChanges()
    {
        addLargeSet();
        FileCache::clear();
        ContentsModel bulk(nullptr, nullptr);
        Sorter sorted;
        sorted.setBackgroundSortRows(100);
        sorted.setSourceModel(&bulk);
        sorted.sort(7, Qt::AscendingOrder);
        bulk.query(FilesFixture::rangeQuery(20000, 22999));
        QTRY_COMPARE(sorted.rowCount(), 3000);
        // A row held (as a view's selection holds it) before the records arrive.
        const QPersistentModelIndex held(sorted.index(5, 1));
        const id heldFile = bulk.idAt(sorted.mapToSource(held).row());
        QVERIFY(FilesFixture::waitForAllLoaded(bulk));
        QTRY_VERIFY(!sorted.isSorting());
        QVERIFY(held.isValid());
        QCOMPARE(bulk.idAt(sorted.mapToSource(held).row()), heldFile);
        verifyOrder(sorted, bulk, 7, Qt::AscendingOrder);

        // A new description moves the row: first by the smallest value, last by the largest.
        id file = bulk.idAt(sorted.mapToSource(sorted.index(1500, 0)).row());
        if (file == heldFile)
            file = bulk.idAt(sorted.mapToSource(sorted.index(1501, 0)).row());
        QVERIFY(bulk.setData(bulk.index(bulk.rowOf(file), 7), "a first"));
        QTRY_VERIFY(!sorted.isSorting());
        QCOMPARE(bulk.idAt(sorted.mapToSource(sorted.index(0, 0)).row()), file);
        QVERIFY(bulk.setData(bulk.index(bulk.rowOf(file), 7), "z last"));
        QTRY_VERIFY(!sorted.isSorting());
        QCOMPARE(bulk.idAt(sorted.mapToSource(sorted.index(2999, 0)).row()), file);
        verifyOrder(sorted, bulk, 7, Qt::AscendingOrder);

        // Rows removed while a sort of all rows waits for its keys.
        idList gone{file};
        for (id other : {id(20001), id(20002), id(22999)})
            if (other != heldFile && other != file && gone.size() < 3)
                gone << other;
        for (id removed : gone)
            fixture.run("DELETE FROM files WHERE file_id=?;", {qint64(removed)});
        sorted.sort(3, Qt::DescendingOrder);
        bulk.removeDeletedFiles(gone);
        QCOMPARE(sorted.rowCount(), 2997);
        QTRY_VERIFY(!sorted.isSorting());
        verifyOrder(sorted, bulk, 3, Qt::DescendingOrder);
        QVERIFY(held.isValid());
        QCOMPARE(bulk.idAt(sorted.mapToSource(held).row()), heldFile);
    }

    void showInFolder()
    {
        RecordingDesktopServices recorder;
        DesktopServices* previous = DesktopServices::setInstance(&recorder);
        QVERIFY(!selectFileInExplorer("/no/such/file"));
        QVERIFY(!selectFileInExplorer(QString()));
        QVERIFY(recorder.shownFiles.isEmpty());
        QVERIFY(selectFileInExplorer(fixture.path));
        QCOMPARE(recorder.shownFiles, QStringList{QFileInfo(fixture.path).absoluteFilePath()});
        DesktopServices::setInstance(previous);
    }

    void showItemsCall()
    {
        const QStringList args = DesktopServices::showItemsArguments("/tmp/a, b/c.txt");
        QVERIFY(args.contains("--dest=org.freedesktop.FileManager1"));
        QVERIFY(args.contains("org.freedesktop.FileManager1.ShowItems"));
        QVERIFY(args.contains("array:string:file:///tmp/a%2C%20b/c.txt"));
    }

    void withoutFileManagerTheFolderOpens()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        const QString program = DesktopServices::dbusSendProgram;
        DesktopServices services;
        // No such program: the folder is opened instead.
        DesktopServices::dbusSendProgram = "/nonexistent/dbus-send";
        services.showInFolder(fixture.path);
        QTRY_COMPARE(recorder.urls.size(), 1);
        QCOMPARE(recorder.urls.at(0), QUrl::fromLocalFile(QFileInfo(fixture.path).absolutePath()));
        // A file manager that answers: nothing else is opened.
        DesktopServices::dbusSendProgram = "true";
        services.showInFolder(fixture.path);
        // The program that fails: the folder again.
        DesktopServices::dbusSendProgram = "false";
        services.showInFolder(fixture.path);
        QTRY_COMPARE(recorder.urls.size(), 2);
        // Opening a file hands its local URL over.
        QVERIFY(services.openFile(fixture.path));
        QCOMPARE(recorder.urls.last(), QUrl::fromLocalFile(fixture.path));
        DesktopServices::dbusSendProgram = program;
        QDesktopServices::unsetUrlHandler("file");
    }

    // When neither a file manager shows the file nor anything opens its folder, the user is
    // told, as when a file cannot be opened; otherwise nothing is said.
    void withNothingToShowTheFileTheUserIsTold_data()
    {
        QTest::addColumn<QString>("fileManager");
        QTest::addColumn<bool>("folderOpens");
        QTest::addColumn<int>("foldersAsked");
        QTest::addColumn<bool>("told");
        QTest::newRow("file manager shows it") << "true" << false << 0 << false;
        QTest::newRow("no file manager, the folder opens") << "/nonexistent/dbus-send" << true << 1 << false;
        QTest::newRow("no file manager, nothing opens the folder") << "/nonexistent/dbus-send" << false << 1 << true;
        QTest::newRow("file manager fails, nothing opens the folder") << "false" << false << 1 << true;
    }
    void withNothingToShowTheFileTheUserIsTold()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, folderOpens);
        QFETCH(int, foldersAsked);
        QFETCH(bool, told);
        RecordingPrompter prompter;
        const QString program = DesktopServices::dbusSendProgram;
        DesktopServices::dbusSendProgram = fileManager;
        FolderOpenerAnswering services;
        services.opens = folderOpens;
        services.showInFolder(fixture.path);
        // The call has ended once its process is gone.
        QTRY_VERIFY(QCoreApplication::instance()->findChildren<QProcess*>().isEmpty());
        DesktopServices::dbusSendProgram = program;
        QCOMPARE(services.folders.size(), foldersAsked);
        for (const QString& folder : qAsConst(services.folders))
            QCOMPARE(folder, QFileInfo(fixture.path).absolutePath());
        QCOMPARE(prompter.count(), told ? 1 : 0);
        if (told) {
            QCOMPARE(prompter.all().first().icon, QMessageBox::Warning);
            QCOMPARE(prompter.all().first().title, QStringLiteral("Error showing file"));
            QCOMPARE(prompter.all().first().text,
                     QStringLiteral("Tovik is unable to show this file in its folder. There may not be any file "
                                    "manager on this system."));
        }
    }
};

TOVIK_TEST_MAIN(TestSorter)
#include "tst_sorter.moc"
