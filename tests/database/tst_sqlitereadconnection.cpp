#include "testmain.h"

#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <sys/stat.h>
#include <unistd.h>

#include "database/database.h"

namespace {

// Users of the system that are neither the one who runs the tests nor each other, for the
// superuser, whom file permissions do not hold back.
constexpr uid_t reader = 65534;
constexpr uid_t owner = 65533;

// Runs a helper program of the tests on the database, as user (when the tests run as the
// superuser; else as the user who runs them), and gives its one line of output.
QString runHelper(const QString& name, const QString& path, uid_t user)
{
    QStringList command = {QCoreApplication::applicationDirPath() + "/" + name, path};
    QString program = command.takeFirst();
    if (::geteuid() == 0) {
        command = QStringList{"--reuid=" + QString::number(user), "--regid=" + QString::number(user),
                              "--clear-groups", program}
                  + command;
        program = QStringLiteral("setpriv");
    }
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QDir::rootPath() + "tmp");
    helper.setProcessEnvironment(env);
    helper.start(program, command);
    if (!helper.waitForFinished(60000))
        return QStringLiteral("helper did not finish");
    return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
}

} // namespace

// The loading thread's read-only connection of its own reads every database that the
// window's connection reads, and never leaves a file beside it; nor does the index builder,
// which writes no database that the user may not write.
class TestSqliteReadConnection : public QObject
{
    Q_OBJECT

private slots:
    // A user who may not write the database reads it all and leaves nothing beside it; a
    // user who may write it later still may. As a user who cannot write a database in a
    // folder they can write; as another user than its owner; in a folder the user cannot
    // write.
    void readingLeavesNoFile_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::addColumn<int>("fileOwner");    // -1: the superuser, or the user who runs the tests
        QTest::addColumn<int>("modeWhenRead");
        QTest::addColumn<int>("writerAfter");  // who opens it afterwards, -1: nobody
        QTest::addColumn<int>("modeAfter");
        QTest::newRow("read-only file, then made writable") << true << int(reader) << 0444 << int(reader) << 0644;
        QTest::newRow("read by another user than its owner") << true << int(owner) << 0644 << int(owner) << 0644;
        QTest::newRow("folder that the user cannot write") << false << -1 << 0444 << -1 << 0444;
    }
    void readingLeavesNoFile()
    {
        QFETCH(bool, folderWritable);
        QFETCH(int, fileOwner);
        QFETCH(int, modeWhenRead);
        QFETCH(int, writerAfter);
        QFETCH(int, modeAfter);
        const bool superuser = ::geteuid() == 0;
        if (!superuser && fileOwner == int(owner))
            QSKIP("Needs two users other than the one who runs the tests.");
        // Under /tmp, so that the users who read it can reach it.
        QTemporaryDir folder(QDir::rootPath() + "tmp/tovik-reader-XXXXXX");
        QVERIFY(folder.isValid());
        const QString path = folder.filePath("r.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            Database setup(DBSpecifier(path), true);
            QVERIFY(!setup.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');").lastError().isValid());
            QVERIFY(!setup.query("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<500) "
                                 "INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                 "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                 "SELECT k, 'f', 1, 0, 0, printf('C%06d', k), 1, k, k, 1 FROM n;")
                         .lastError()
                         .isValid());
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"r.tov"});
        const QByteArray folderName = QFile::encodeName(folder.path());
        const QByteArray fileName = QFile::encodeName(path);
        if (superuser && fileOwner >= 0)
            QCOMPARE(::chown(fileName.constData(), uid_t(fileOwner), gid_t(fileOwner)), 0);
        QCOMPARE(::chmod(fileName.constData(), mode_t(modeWhenRead)), 0);
        QCOMPARE(::chmod(folderName.constData(), folderWritable ? 0777 : 0555), 0);

        // Opened read-only by the window, read wholly by the loading thread's connection; the
        // index builder leaves it alone.
        QCOMPARE(runHelper("helper_readonlyread", path, reader), QString("open 1 readonly 1 read 500 built 0"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"r.tov"});

        if (writerAfter >= 0) {
            QCOMPARE(::chmod(fileName.constData(), mode_t(modeAfter)), 0);
            QCOMPARE(runHelper("helper_readonlyread", path, uid_t(writerAfter)), QString("open 1 readonly 0 read 500 built 1"));
            QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"r.tov"});
        }
        ::chmod(folderName.constData(), 0700);
        ::chmod(fileName.constData(), 0600);
    }
};

TOVIK_TEST_MAIN(TestSqliteReadConnection)
#include "tst_sqlitereadconnection.moc"
