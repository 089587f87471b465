/*
 * Tests free helper functions for database-relative paths, version strings, percent decoding,
 * joining, column lookup and the content checksum, mostly from tables in which a _data function
 * feeds the test of the same name. One real database file, created once in a temporary folder
 * tree, serves the path and column tests. The path tests also depend on two process-wide states,
 * the sharedDatabase pointer and the working folder, which have to be put back for the tests that
 * follow. The checksum test compares against a slow reference loop instead of listed results.
 */
#include "testmain.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "database/database.h"
#include "database/utilities.h"

class TestUtilities : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void relativeToLocalDatabase_data();
    void relativeToLocalDatabase();
    void relativeWithoutLocalDatabase();
    void versionNewer_data();
    void versionNewer();
    void sameMajorVersion_data();
    void sameMajorVersion();
    void escapePercent_data();
    void escapePercent();
    void joinStrings_data();
    void joinStrings();
    void columnExists_data();
    void columnExists();
    void columnExistsOnClosedConnection();
    void checksumFoldMatchesByteSteps_data();
    void checksumFoldMatchesByteSteps();

private:
    // Removes the whole folder tree when the test object is destroyed; dbPath points into it.
    QTemporaryDir root;
    QString dbPath;
};

void TestUtilities::initTestCase()
{
    QVERIFY(root.isValid());
    // root/data/db/files.tov, with real folders beside it.
    QDir dir(root.path());
    // The folders come before the database because SQLite creates a missing file but not a missing
    // folder. work/sub is later entered as the working folder, so it must really exist.
    for (const char* sub : {"data/db/pics", "data/other", "work/sub"})
        QVERIFY(dir.mkpath(sub));
    dbPath = dir.filePath("data/db/files.tov");
    QCOMPARE(Database::createNewSQLiteDB(dbPath), int(Database::OpenSuccess));
}

void TestUtilities::cleanup()
{
    // Runs after each test row, also when a check failed and returned early, so the tests can
    // leave their Database here. The pointer must become null as well:
    // relativeWithoutLocalDatabase() starts from no instance, and a stale pointer would be deleted
    // a second time.
    delete sharedDatabase;
    sharedDatabase = nullptr;
}

void TestUtilities::relativeToLocalDatabase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("relative");
    QTest::newRow("inside") << "data/db/pics/a.jpg" << "pics/a.jpg";
    QTest::newRow("beside the file") << "data/db/b.txt" << "b.txt";
    QTest::newRow("outside") << "data/other/b.txt" << "../other/b.txt";
    // The base is the database's folder, root/data/db: two steps up reach root, then the path goes
    // down into work/sub.
    QTest::newRow("far outside") << "work/sub/c.txt" << "../../work/sub/c.txt";
    QTest::newRow("with dot steps") << "data/db/pics/../pics/./d.png" << "pics/d.png";
    // The empty path is only a switch: the test then checks fixed inputs that are relative from
    // the start.
    QTest::newRow("already relative") << "" << "";
}

void TestUtilities::relativeToLocalDatabase()
{
    QFETCH(QString, path);
    QFETCH(QString, relative);
    sharedDatabase = new Database(DBSpecifier(dbPath));
    QVERIFY(sharedDatabase->isOpen());
    if (path.isEmpty()) {
        // A relative input is not resolved against the working folder, only tidied: the dot drops
        // out and x/.. cancels itself. A leading .. has nothing to cancel and stays, as the next
        // check shows.
        QCOMPARE(toDatabaseRelativePath("pics/./x/../a.jpg"), QString("pics/a.jpg"));
        QCOMPARE(toDatabaseRelativePath("../other/b.txt"), QString("../other/b.txt"));
        return;
    }
    QCOMPARE(toDatabaseRelativePath(QDir(root.path()).filePath(path)), relative);
}

void TestUtilities::relativeWithoutLocalDatabase()
{
    // No database (no instance, or one never opened): relative to the folder above the
    // working folder.
    const QString previous = QDir::currentPath();
    // With work/sub as the working folder the base is root/work, so work/x.txt becomes x.txt and
    // work/sub/y.txt becomes sub/y.txt.
    QVERIFY(QDir::setCurrent(QDir(root.path()).filePath("work/sub")));
    const QString inWork = QDir(root.path()).filePath("work/x.txt");
    const QString inSub = QDir(root.path()).filePath("work/sub/y.txt");
    QCOMPARE(toDatabaseRelativePath(inWork), QString("x.txt"));
    QCOMPARE(toDatabaseRelativePath(inSub), QString("sub/y.txt"));

    sharedDatabase = new Database();
    QCOMPARE(toDatabaseRelativePath(inWork), QString("x.txt"));
    QCOMPARE(toDatabaseRelativePath(QDir(root.path()).filePath("data/db/pics/a.jpg")),
             QString("../data/db/pics/a.jpg"));
    // The working folder belongs to the whole process and lies inside the temporary tree, so it is
    // put back before later tests run and before that tree is removed.
    QVERIFY(QDir::setCurrent(previous));
}

void TestUtilities::versionNewer_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("ok");
    QTest::newRow("patch") << "4.0.1" << "4.0.0" << true << true;
    QTest::newRow("equal") << "4.0.0" << "4.0.0" << false << true;
    QTest::newRow("older major") << "3.9.9" << "4.0.0" << false << true;
    // The parts compare as numbers, 10 above 9; as text, "10" would sort before "9".
    QTest::newRow("numeric minor") << "4.10.0" << "4.9.0" << true << true;
    QTest::newRow("major wins over minor") << "5.0.0" << "4.99.99" << true << true;
    QTest::newRow("older minor") << "4.1.9" << "4.2.0" << false << true;
    QTest::newRow("inside other text") << "Version 4.0.2 (beta)" << "4.0.1" << true << true;
    QTest::newRow("any separator") << "4-0-2" << "4.0.1" << true << true;
    QTest::newRow("first unparsable") << "four" << "4.0.0" << false << false;
    // Two numbers are not enough for a version. The result is then false and the flag tells this
    // false from a real "not newer".
    QTest::newRow("second unparsable") << "4.0.1" << "4.0" << false << false;
    QTest::newRow("empty") << "" << "" << false << false;
}

void TestUtilities::versionNewer()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QFETCH(bool, ok);
    bool reported = !ok; // must be overwritten
    QCOMPARE(isVersionNewer(a, b, &reported), newer);
    QCOMPARE(reported, ok);
    QCOMPARE(isVersionNewer(a, b), newer); // no flag wanted
}

void TestUtilities::sameMajorVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("ok");
    QTest::newRow("same major") << "4.2.0" << "4.0.0" << true << true;
    QTest::newRow("other major") << "5.0.0" << "4.9.9" << false << true;
    // Both texts start with 4, but the first lacks its third number, so no match is reported.
    QTest::newRow("unparsable") << "4.2" << "4.2.0" << false << false;
}

void TestUtilities::sameMajorVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QFETCH(bool, ok);
    // Starts as the opposite of the expected flag, so a function that leaves it untouched fails.
    bool reported = !ok;
    QCOMPARE(isSameMajorVersion(a, b, &reported), same);
    QCOMPARE(reported, ok);
}

// Each row pairs a text with its percent-decoded form. A percent sign without two hex digits after
// it is ordinary text and stays.
void TestUtilities::escapePercent_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("blank") << "a%20b" << "a b";
    QTest::newRow("encoded percent") << "/x/50%25off.txt" << "/x/50%off.txt";
    QTest::newRow("lone percent") << "/x/100%.txt" << "/x/100%.txt";
    QTest::newRow("percent before non-hex") << "/x/%zz.txt" << "/x/%zz.txt";
    QTest::newRow("plain path") << "/home/u/a.txt" << "/home/u/a.txt";
    QTest::newRow("several escapes") << "/home/u/my%20file%20%281%29.txt" << "/home/u/my file (1).txt";
    QTest::newRow("url delimiters in a name") << "/x/photo%20%231%3F.jpg" << "/x/photo #1?.jpg";
    // %25 becomes a percent sign and the 20 after it is copied as it stands. A second pass would
    // wrongly turn the result into a blank.
    QTest::newRow("escaped escape decodes once") << "/x/a%2520b" << "/x/a%20b";
    // C3 and BC together form one character, so the escapes must be gathered as bytes before they
    // are read as UTF-8. The literal is split before "e.txt" because a C++ hex escape takes in
    // every hex digit that follows, and e is one.
    QTest::newRow("utf-8 escapes") << "/x/gr%C3%BC%C3%9Fe.txt" << QString::fromUtf8("/x/gr\xC3\xBC\xC3\x9F" "e.txt");
    QTest::newRow("raw non-latin text") << QString::fromUtf8("/x/\xD0\xB4%20\xD0\xB0") << QString::fromUtf8("/x/\xD0\xB4 \xD0\xB0");
    QTest::newRow("cut escape at the end") << "/x/a%2" << "/x/a%2";
}

void TestUtilities::escapePercent()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    ::escapePercent(input);
    // The function changes its argument in place, so input now holds the decoded text.
    QCOMPARE(input, output);
}

void TestUtilities::joinStrings_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("joined");
    QTest::newRow("empty") << QStringList() << ", " << "";
    QTest::newRow("one") << QStringList{"lions"} << ", " << "lions";
    QTest::newRow("three") << QStringList{"lions", "tigers", "bears"} << ", " << "lions, tigers, bears";
    // Separators go between texts even when these are empty: two texts give one separator.
    QTest::newRow("empty texts") << QStringList{"", ""} << ";" << ";";
    QTest::newRow("empty separator") << QStringList{"a", "b"} << "" << "ab";
}

void TestUtilities::joinStrings()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, separator);
    QFETCH(QString, joined);
    QCOMPARE(::joinStrings(texts, separator), joined);
}

void TestUtilities::columnExists_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("exists");
    QTest::newRow("present") << "files" << "file_name" << true;
    QTest::newRow("absent") << "files" << "no_such_column" << false;
    // SQLite itself ignores case in table and column names; this lookup does not.
    QTest::newRow("column in other case") << "files" << "FILE_NAME" << false;
    QTest::newRow("no such table") << "nothing_here" << "file_name" << false;
    QTest::newRow("table in other case") << "FILES" << "file_name" << false;
    // The view does have this column, so the false comes from its being a view.
    QTest::newRow("a view is no table") << "file_view" << "file_name" << false;
}

void TestUtilities::columnExists()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(bool, exists);
    {
        // The inner block ends the life of db before removeDatabase(), which needs that no
        // QSqlDatabase object still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "columns");
        db.setDatabaseName(dbPath);
        QVERIFY(db.open());
        // The view stays in the file that all rows share, so later rows find it already there.
        QSqlQuery(db).exec("CREATE VIEW IF NOT EXISTS file_view AS SELECT file_name FROM files;");
        QCOMPARE(::columnExists(db, table, column), exists);
        db.close();
    }
    QSqlDatabase::removeDatabase("columns");
}

void TestUtilities::columnExistsOnClosedConnection()
{
    // A default QSqlDatabase has no usable driver, while the one below has a driver and a file
    // name but was never opened. Both must give false.
    QCOMPARE(::columnExists(QSqlDatabase(), "files", "file_name"), false);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "closed");
        db.setDatabaseName(dbPath);
        QCOMPARE(::columnExists(db, "files", "file_name"), false);
    }
    QSqlDatabase::removeDatabase("closed");
}

namespace {
// The checksum step exactly as the stored format defines it, one byte at a time.
quint32 foldByteByByte(quint32 h, const QByteArray& bytes)
{
    for (char c : bytes) {
        h = (h << 4) + quint32(uchar(c));
        // The top four bits are folded into bits 5 to 8 and then cleared, so the result stays
        // below 2^28. For h = 0x01000000 and the byte 0x41, the sum is 0x10000041, g >> 23 is
        // 0x20, and 0x61 remains.
        const quint32 g = h & 0xF0000000u;
        h ^= g >> 23;
        h &= ~g;
    }
    return h;
}
} // namespace

// The fold works on several bytes at once; it must give the value of the byte steps for
// every length (the rounds and the bytes after them), every starting value (top bits set
// included) and the bytes that make additions carry into the folded bits.
void TestUtilities::checksumFoldMatchesByteSteps_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("random bytes") << 0;
    QTest::newRow("runs of 0xff (carries)") << 1;
    QTest::newRow("text") << 2;
    QTest::newRow("zeros and 0xff mixed") << 3;
}

void TestUtilities::checksumFoldMatchesByteSteps()
{
    QFETCH(int, kind);
    // A fixed seed for each kind makes a failure come back with the same bytes on the next run.
    QRandomGenerator random(quint32(1000 + kind));
    for (int round = 0; round < 4000; ++round) {
        // The first 3000 rounds use lengths 0 to 69, where the leftover bytes after whole blocks
        // matter most; the rest go up to 4999.
        const int length = int(random.bounded(round < 3000 ? 70 : 5000));
        QByteArray bytes(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i) {
            switch (kind) {
            case 0: bytes[i] = char(random.bounded(256)); break;
            case 1: bytes[i] = random.bounded(16) == 0 ? char(random.bounded(256)) : char(0xFF); break;
            case 2: bytes[i] = char(32 + random.bounded(95)); break;
            default: bytes[i] = random.bounded(2) ? char(0xFF) : char(random.bounded(2) ? 0 : 0xF0); break;
            }
        }
        // Starting values: 0, a running checksum, states one step from a carry into the
        // folded bits, and values with the top bits set (a caller may pass any value).
        const quint32 starts[] = {0u, random.generate() & 0x0FFFFFFFu, 0x0FFFFFF0u | random.bounded(16),
                                  0x0FFFFFFFu, random.generate(), 0xF0000000u};
        for (quint32 start : starts) {
            const quint32 expected = foldByteByByte(start, bytes);
            const quint32 folded = foldContentChecksum(start, bytes.constData(), bytes.size());
            // Compared by hand so that the message can name the length and the starting value,
            // which QCOMPARE would not show.
            if (folded != expected)
                QFAIL(qPrintable(QStringLiteral("length %1, start %2: %3 instead of %4")
                                     .arg(length)
                                     .arg(start, 8, 16, QLatin1Char('0'))
                                     .arg(folded, 8, 16, QLatin1Char('0'))
                                     .arg(expected, 8, 16, QLatin1Char('0'))));
            // In two pieces, split anywhere: the same value.
            const int split = length > 0 ? int(random.bounded(length + 1)) : 0;
            // The first result is the starting value of the second call, so content can be summed
            // in chunks. The split runs from 0 to length, so either piece may be empty.
            const quint32 pieces = foldContentChecksum(foldContentChecksum(start, bytes.constData(), split),
                                                       bytes.constData() + split, length - split);
            QCOMPARE(pieces, expected);
        }
    }
}

TOVIK_TEST_MAIN(TestUtilities)
#include "tst_utilities.moc"
