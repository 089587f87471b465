#include "testmain.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "platform/desktopservices.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/sorter.h"
#include "filesfixture.h"

// Receives the URLs that QDesktopServices would hand to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class TestSorter : public QObject
{
    Q_OBJECT
    FilesFixture fixture;
    ContentsModel* model = nullptr;
    Sorter* sorter = nullptr;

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
};

TOVIK_TEST_MAIN(TestSorter)
#include "tst_sorter.moc"
