// The CSV export: header, quoting, dates, storage column and line ends, byte for byte.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>
#include <sys/stat.h>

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

    // replaceExisting: the user agreed to replace a file at path.
    int exportCsv(const idList& files, const QString& path, bool replaceExisting = false)
    {
        ExportInfo info;
        info.type = ExportInfo::CsvFile;
        info.fileIds = files;
        info.path = path;
        info.replaceExisting = replaceExisting;
        ExportWorkerHolder holder(local.db(), &stopped);
        return holder.exportContents(&info);
    }

    bool addRow(id file, const QString& name, const QString& description, qint64 size, qint64 added, qint64 modified,
                const QString& code, quint64 storage, bool internal)
    {
        return DatabaseFixture(local.db())
                   .addFile(DatabaseFixture::File(name, internal ? DatabaseFixture::Internal : DatabaseFixture::Linked)
                                .withId(file)
                                .withDescription(description)
                                .withSize(size)
                                .withDates(added, modified)
                                .withCode(code)
                                .withLoad(1)
                                .withStorage(storage)
                                .withThumbnail(0)
                                .withChecksum(7))
            == file;
    }

    // The records of a CSV text read as RFC 4180 says: quoted fields may hold commas, quotes
    // (doubled) and line breaks; records end with CR LF outside quotes. *bare counts the fields
    // that were not quoted.
    static QList<QStringList> parseCsv(const QString& text, int* bare)
    {
        QList<QStringList> records;
        QStringList fields;
        QString field;
        bool inQuotes = false;
        bool quotedField = false;
        *bare = 0;
        auto endField = [&]() {
            if (!quotedField)
                ++*bare;
            fields << field;
            field.clear();
            quotedField = false;
        };
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (inQuotes) {
                if (c == '"' && i + 1 < text.size() && text.at(i + 1) == '"') {
                    field += '"';
                    ++i;
                } else if (c == '"') {
                    inQuotes = false;
                } else {
                    field += c;
                }
            } else if (c == '"') {
                inQuotes = true;
                quotedField = quotedField || field.isEmpty();
            } else if (c == ',') {
                endField();
            } else if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
                endField();
                records << fields;
                fields.clear();
                ++i;
            } else {
                field += c;
            }
        }
        if (!field.isEmpty() || !fields.isEmpty()) {
            endField();
            records << fields;
        }
        return records;
    }

    // Which file a path names, asked without opening it.
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity& o) const
        {
            return exists == o.exists && device == o.device && inode == o.inode;
        }
    };
    static FileIdentity identity(const QString& path)
    {
        FileIdentity result;
        struct stat s;
        if (::stat(QFile::encodeName(path).constData(), &s) == 0) {
            result.exists = true;
            result.device = s.st_dev;
            result.inode = s.st_ino;
        }
        return result;
    }

    // A count read through a connection of its own, which reads the database file and its log
    // as they are now; -1 when the database cannot be read.
    static qint64 countRead(const QString& path, const QString& statement)
    {
        const QString name = QStringLiteral("exportcsv-check");
        qint64 result = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(statement) && q.next())
                    result = q.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return result;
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
        DatabaseFixture rows(db);
        for (int i = 0; i < tags.size(); ++i)
            QVERIFY(rows.addTag(tags.at(i), id(10 + i), QStringLiteral(""), 0, QStringLiteral("")));
        for (const auto& link : QList<QPair<id, id>>{{1, 10}, {1, 11}, {1, 12}, {2, 13}})
            QVERIFY(rows.link(link.first, link.second));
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

    // Cells from hostile sources (an imported database keeps its ID codes): every cell is one
    // quoted field, and a cell that a spreadsheet would take for a formula is kept as text.
    void hostileCells_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("cell");
        QTest::newRow("ID code formula") << "ID code" << "=HYPERLINK(\"http://x.test\",\"open\")"
                                         << "'=HYPERLINK(\"http://x.test\",\"open\")";
        QTest::newRow("ID code with commas") << "ID code" << "AB,CD,EF" << "AB,CD,EF";
        QTest::newRow("ID code with a line break") << "ID code" << "AB\nCD" << "AB\r\nCD";
        QTest::newRow("ID code with a quote") << "ID code" << "AB\"CD" << "AB\"CD";
        QTest::newRow("TAB before a formula") << "Description" << "\t=1+2" << "'\t=1+2";
        QTest::newRow("CR before a formula") << "Name" << "\r=1+2" << "'\r=1+2";
        QTest::newRow("plus") << "Name" << "+1+2" << "'+1+2";
        QTest::newRow("TAB before a tag formula") << "Tag1" << "\t@SUM(A1)" << "'\t@SUM(A1)";
        QTest::newRow("formula inside, not first") << "Description" << "a=1" << "a=1";
        // The cell is judged as it is written: a line feed becomes CR LF, which spreadsheets
        // skip before a formula, as they skip other leading whitespace.
        QTest::newRow("LF before a formula") << "Description" << "\n=1+1" << "'\r\n=1+1";
        QTest::newRow("CR LF before a formula") << "Description" << "\r\n=1+1" << "'\r\n=1+1";
        QTest::newRow("LF before a tag formula") << "Tag1" << "\n@SUM(A1)" << "'\r\n@SUM(A1)";
        QTest::newRow("LF before a name formula") << "Name" << "\n-1" << "'\r\n-1";
        QTest::newRow("spaces before a formula") << "Description" << "  =1+1" << "'  =1+1";
        QTest::newRow("space and LF before a formula") << "Description" << " \n+1" << "' \r\n+1";
        QTest::newRow("line break inside plain text") << "Description" << "one\ntwo" << "one\r\ntwo";
        QTest::newRow("leading space before text") << "Description" << "  plain" << "  plain";
    }

    void hostileCells()
    {
        QFETCH(QString, column);
        QFETCH(QString, stored);
        QFETCH(QString, cell);
        const id file = 100;
        // The row is gone again after the case, whatever its outcome.
        struct Remove {
            Database* db;
            ~Remove()
            {
                run(db, QStringLiteral("DELETE FROM file_tag WHERE file_id=100;"));
                run(db, QStringLiteral("DELETE FROM tags WHERE tag_id=100;"));
                run(db, QStringLiteral("DELETE FROM files WHERE file_id=100;"));
            }
        } remove{local.db()};
        QVERIFY(addRow(file, column == "Name" ? stored : QStringLiteral("n.txt"),
                       column == "Description" ? stored : QString(), 5, 0, 0,
                       column == "ID code" ? stored : QStringLiteral("CODE100"), 1, true));
        if (column == "Tag1") {
            DatabaseFixture rows(local.db());
            QVERIFY(rows.addTag(stored, file, QStringLiteral(""), 0, QStringLiteral("")));
            QVERIFY(rows.link(file, file));
        }
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("hostile.csv"));
        QCOMPARE(exportCsv({file}, path), 0);
        const QByteArray bytes = readFile(path);
        const int headerEnd = bytes.indexOf("\r\n") + 2;
        int bareHeader = 0;
        int bareRow = 0;
        const QList<QStringList> header = parseCsv(QString::fromUtf8(bytes.left(headerEnd)), &bareHeader);
        const QList<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(headerEnd)), &bareRow);
        QCOMPARE(header.size(), 1);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).size(), header.at(0).size());
        QCOMPARE(rows.at(0).at(header.at(0).indexOf(column)), cell);
        // Every cell of the row is quoted alike.
        QCOMPARE(bareRow, 0);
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
        QCOMPARE(exportCsv({3}, path, true), 0);
        const QByteArray written = readFile(path);
        QVERIFY(written.startsWith("Name,"));
        QVERIFY(!written.contains('x'));
        // Nothing but the target is left in the folder (no temporary file).
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.csv")});
    }

    // A file at the target that the user did not agree to replace (one that appeared after
    // the target was chosen) stays as it is, whichever export is asked, and nothing is left
    // beside it.
    void aFileNotAgreedToIsKept_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("csv") << int(ExportInfo::CsvFile);
        QTest::newRow("database") << int(ExportInfo::FullDatabase);
        QTest::newRow("shell") << int(ExportInfo::ShellDatabase);
    }
    void aFileNotAgreedToIsKept()
    {
        QFETCH(int, type);
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("theirs.out"));
        QVERIFY(writeFile(path, "their file"));
        ExportInfo info;
        info.type = ExportInfo::ExportType(type);
        info.path = path;
        ExportWorkerHolder holder(local.db(), &stopped);
        QCOMPARE(holder.exportContents(&info), int(ExportWorker::WriteFailed));
        QVERIFY2(holder.worker()->lastError().contains("appeared while the export ran"),
                 qPrintable(holder.worker()->lastError()));
        QCOMPARE(readFile(path), QByteArray("their file"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("theirs.out")});
        // Agreed to, the same export replaces it.
        info.replaceExisting = true;
        QCOMPARE(holder.exportContents(&info), int(ExportWorker::Success));
        QVERIFY(readFile(path) != QByteArray("their file"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("theirs.out")});
    }

    // A file that the database links is never the target, whichever export is asked.
    void linkedFileIsNeverTheTarget_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("csv") << int(ExportInfo::CsvFile);
        QTest::newRow("database") << int(ExportInfo::FullDatabase);
        QTest::newRow("shell") << int(ExportInfo::ShellDatabase);
    }
    void linkedFileIsNeverTheTarget()
    {
        QFETCH(int, type);
        QTemporaryDir out;
        const QString linked = out.filePath(QStringLiteral("linked.csv"));
        QVERIFY(writeFile(linked, "linked contents"));
        QVERIFY(DatabaseFixture(local.db()).addFile(QStringLiteral("linked.csv"), DatabaseFixture::Linked, linked) == 4);
        ExportInfo info;
        info.type = ExportInfo::ExportType(type);
        info.path = linked;
        // Even agreed to (as if the question had been answered with "Replace").
        info.replaceExisting = true;
        int result = -1;
        QString why;
        {
            ExportWorkerHolder holder(local.db(), &stopped);
            result = holder.exportContents(&info);
            why = holder.worker()->lastError();
        }
        // The database is as the other tests know it before anything is checked.
        QVERIFY(run(local.db(), QStringLiteral("DELETE FROM files WHERE file_id=4;")));
        QVERIFY2(why.contains("this database links it"), qPrintable(why));
        QCOMPARE(result, int(ExportWorker::OutputFailed));
        QCOMPARE(readFile(linked), QByteArray("linked contents"));
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("linked.csv")});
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
        // The background checkpoints may still be writing earlier commits into the database
        // file: what stays is which files the database and its log are, and what they hold.
        const QString log = local.path + QStringLiteral("-wal");
        const FileIdentity database = identity(local.path), logBefore = identity(log);
        QVERIFY(database.exists && logBefore.exists);
        QCOMPARE(exportCsv({1, 2}, path), int(ExportWorker::OutputFailed));
        QCOMPARE(identity(local.path), database);
        QCOMPARE(identity(log), logBefore);
        QCOMPARE(countRead(local.path, QStringLiteral("SELECT COUNT(*) FROM files")), qint64(3));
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
