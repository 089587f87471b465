// The CSV export: header, quoting, dates, storage column and line ends, byte for byte.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

#include "../fileops/fileopsfixture.h"
#include "database/database.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworker.h"
#include "importexport/exportworkerholder.h"
#include "testmain.h"

using namespace FileopsFixture;

class TestExportCsv : public QObject
{
    Q_OBJECT

    LocalDatabase local;
    std::atomic_bool stopped{false};

    int exportCsv(const idList& files, const QString& path)
    {
        ExportInfo info;
        info.type = ExportInfo::CsvFile;
        info.fileIds = files;
        info.path = path;
        ExportWorkerHolder holder(local.db(), &stopped);
        return holder.exportContents(&info);
    }

    bool addRow(id file, const QString& name, const QString& description, qint64 size, qint64 added, qint64 modified,
                const QString& code, quint64 storage, bool internal)
    {
        return run(local.db(),
                   QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                                  "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, "
                                  "internal) VALUES (%1, ?, ?, %2, %3, %4, ?, 1, %5, 0, 7, %6);")
                       .arg(file)
                       .arg(size)
                       .arg(added)
                       .arg(modified)
                       .arg(storage)
                       .arg(internal ? 1 : 0),
                   {name, description, code});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(local.open(QStringLiteral("csv.tov")));
        Database* db = local.db();
        QVERIFY(addRow(1, QStringLiteral("report.pdf"), QStringLiteral("He said \"hi\", then left"), 1234, 1700000000,
                       1600000000, QStringLiteral("AAAA001"), 1, true));
        QVERIFY(addRow(2, QStringLiteral("img.jpg"), QString(""), 42, 31536000, 31622400, QStringLiteral("BBBB002"), 500,
                       false));
        QVERIFY(run(db, QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (500, ?, ?);"),
                    {QStringLiteral("/nonexistent-tovik/photos/summer/img.jpg"), QStringLiteral("img.jpg")}));
        QVERIFY(addRow(3, QStringLiteral("=SUM(A1)"), QStringLiteral("line one\nline two"), 0, 1000000000, 1000003600,
                       QStringLiteral("CCCC003"), 2, true));
        const QStringList tags = {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma \"quoted\""),
                                  QStringLiteral("@home")};
        for (int i = 0; i < tags.size(); ++i)
            QVERIFY(run(db, QStringLiteral("INSERT INTO tags VALUES (%1, ?, '', 0, '');").arg(10 + i), {tags.at(i)}));
        for (const QString& link : {QStringLiteral("1,10"), QStringLiteral("1,11"), QStringLiteral("1,12"),
                                    QStringLiteral("2,13")})
            QVERIFY(run(db, QStringLiteral("INSERT INTO file_tag VALUES (%1);").arg(link)));
    }

    void matchesGoldenFile()
    {
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("files.csv"));
        QCOMPARE(exportCsv({2, 1, 3}, path), 0);
        const QString golden = QFINDTESTDATA("data/export.csv");
        QVERIFY(!golden.isEmpty());
        QCOMPARE(readFile(path), readFile(golden));
    }

    void emptySelectionGivesHeaderOnly()
    {
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("empty.csv"));
        QCOMPARE(exportCsv({}, path), 0);
        QCOMPARE(readFile(path), QByteArray("Name,Description,Addition Date,Modification Date,Size,Storage,ID code\r\n"));
    }

    void existingTargetIsReplaced()
    {
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("old.csv"));
        QVERIFY(writeFile(path, QByteArray(5000, 'x')));
        QCOMPARE(exportCsv({3}, path), 0);
        const QByteArray written = readFile(path);
        QVERIFY(written.startsWith("Name,"));
        QVERIFY(!written.contains('x'));
        // Nothing but the target is left in the folder (no temporary file).
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.csv")});
    }

    void unwritableTargetsAreRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing folder") << QStringLiteral("no/such/folder/x.csv");
        QTest::newRow("open database") << QStringLiteral("csv.tov");
        QTest::newRow("open database, other spelling") << QStringLiteral("./sub/../csv.tov");
        QTest::newRow("write-ahead log of the open database") << QStringLiteral("csv.tov-wal");
    }

    void unwritableTargetsAreRefused()
    {
        QFETCH(QString, target);
        QDir().mkpath(QFileInfo(local.path).dir().filePath(QStringLiteral("sub")));
        const QString path = QFileInfo(local.path).dir().filePath(target);
        const QByteArray before = readFile(local.path);
        QCOMPARE(exportCsv({1, 2}, path), int(ExportWorker::OutputFailed));
        QCOMPARE(readFile(local.path), before);
        QCOMPARE(count(local.db(), QStringLiteral("SELECT COUNT(*) FROM files")), qint64(3));
    }
};

int main(int argc, char** argv)
{
    // Two hours east of UTC without daylight saving, and a UTF-8 locale with the C names of days
    // and months, so that the dates and the bytes do not depend on the machine.
    qputenv("TZ", "XST-2");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    tzset();
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    TestExportCsv tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_exportcsv.moc"
