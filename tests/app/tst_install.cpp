/*
 * Installs the build tree once with CMake into a temporary prefix, then checks what arrived there:
 * program, icons, menu entry and MIME type. The tests after the installation only read the prefix,
 * so they depend on initTestCase() but not on each other. For the file type, sample files are made
 * beside the prefix and a helper process, whose data folders point at the installation, names the
 * type of each.
 */
#include "testmain.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include "database/database.h"

// The installation: the program, its menu entry with the icon, and the file type of local
// databases, installed into a prefix of the test's own as a user would into ~/.local.
class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Both paths are set by initTestCase() and lie inside the temporary folder, so the
    // installation goes away with it.
    QString prefix;
    QString share;

    // An unreadable file gives an empty array, so a check for contained text fails on it as on a
    // wrong text.
    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A tool of the desktop that test.sh installs; missing, it fails on CI and skips elsewhere.
    static QString desktopTool(const QString& name)
    {
        const QString path = QStandardPaths::findExecutable(name);
        // QFAIL returns without a value and cannot be used in a function that returns a string;
        // qFatal ends the whole test program instead. Elsewhere the empty path tells the caller to
        // skip.
        if (path.isEmpty() && !qEnvironmentVariableIsEmpty("CI"))
            qFatal("%s is not installed", qPrintable(name));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The space makes the quoting in the menu entry matter, which menuEntry() checks.
        prefix = dir.filePath("prefix with space");
        share = prefix + "/share";
        QProcess install;
        // Puts errors and output in one stream, so the failure message below shows both.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(TOVIK_CMAKE, {"--install", TOVIK_BUILD_DIR, "--prefix", prefix});
        QVERIFY(install.waitForFinished(300000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());
    }

    void programAndFiles()
    {
        const QFileInfo program(prefix + "/bin/tovik");
        QVERIFY(program.isFile());
        QVERIFY(program.isExecutable());
        QVERIFY(QFile::exists(share + "/mime/packages/tovik.xml"));
        QVERIFY(QFile::exists(share + "/applications/tovik.desktop"));
    }

    void iconInTheThemeSizes_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void iconInTheThemeSizes()
    {
        QFETCH(int, size);
        // The second arg() fills both places of %2: size 48 gives "hicolor/48x48/apps/tovik.png".
        const QImage icon(QString("%1/icons/hicolor/%2x%2/apps/tovik.png").arg(share).arg(size));
        // A missing or unreadable icon loads as a null image of size 0 x 0, so this covers that
        // case too.
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
    }

    void menuEntry()
    {
        const QString entry = share + "/applications/tovik.desktop";
        const QByteArray text = contents(entry);
        // It starts the installed program, quoted for the space in its path, with the file to open.
        QVERIFY2(text.contains("\nExec=\"" + QFile::encodeName(prefix) + "/bin/tovik\" %f\n"), text.constData());
        // The line breaks on both sides make the match a whole line, so a longer value does not
        // pass.
        QVERIFY(text.contains("\nIcon=tovik\n"));
        QVERIFY(text.contains("\nMimeType=application/x-tovik-database;\n"));

        // Without the tool the rest is skipped, the check of mimeinfo.cache included;
        // update-desktop-database, which writes that cache, comes in the same Debian package.
        const QString validate = desktopTool("desktop-file-validate");
        if (validate.isEmpty())
            QSKIP("desktop-file-validate is not installed (Debian package desktop-file-utils)");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validate, {entry});
        QVERIFY(check.waitForFinished(60000));
        const QByteArray said = check.readAll();
        // A warning leaves the exit code at 0, so the tool must also have printed nothing.
        QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
        // The install told the desktop which program opens the type.
        QVERIFY2(contents(share + "/applications/mimeinfo.cache").contains("application/x-tovik-database=tovik.desktop"),
                 "no mimeinfo.cache entry");
    }

    void fileTypeOfDatabases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("sqlite");
        QTest::addColumn<QString>("type");
        QTest::newRow("a database") << "photos.tov" << true << "application/x-tovik-database";
        // An empty file has no content to go by, so its type can come only from the name.
        QTest::newRow("new and empty") << "new.tov" << false << "application/x-tovik-database";
        // Other SQLite files stay what they are.
        QTest::newRow("other SQLite file") << "cache.sqlite" << true << "application/vnd.sqlite3";
        // The same bytes as "photos.tov" under a name without a suffix: the content alone must not
        // make it a Tovik database.
        QTest::newRow("SQLite file without a name to go by") << "cache" << true << "application/vnd.sqlite3";
    }
    void fileTypeOfDatabases()
    {
        QFETCH(QString, name);
        QFETCH(bool, sqlite);
        QFETCH(QString, type);
        if (desktopTool("update-mime-database").isEmpty())
            QSKIP("update-mime-database is not installed (Debian package shared-mime-info)");
        // The install brought the MIME database of the prefix up to date.
        QVERIFY(QFile::exists(share + "/mime/application/x-tovik-database.xml"));

        const QString path = dir.filePath(name);
        if (sqlite) {
            // The first row that needs a database creates it; later rows copy the same one, and a
            // row run alone still works.
            if (!QFile::exists(dir.filePath("made.tov")))
                QCOMPARE(Database::createNewSQLiteDB(dir.filePath("made.tov")), int(Database::OpenSuccess));
            // QFile::copy() does not overwrite, so a file already at the path has to go first.
            QFile::remove(path);
            QVERIFY(QFile::copy(dir.filePath("made.tov"), path));
        } else {
            QFile empty(path);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        QProcess ask;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This folder is not created here, so type definitions in the user's own data folder do
        // not sway the result.
        env.insert("XDG_DATA_HOME", dir.filePath("no-user-data"));
        // The prefix comes first, and the usual system folders after it keep the desktop's other
        // types in reach.
        env.insert("XDG_DATA_DIRS", share + ":/usr/local/share:/usr/share");
        ask.setProcessEnvironment(env);
        ask.start(QCoreApplication::applicationDirPath() + "/helper_mimetype", {path});
        QVERIFY(ask.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(ask.readAllStandardOutput()).trimmed(), type);
    }
};

TOVIK_TEST_MAIN(TestInstall)
#include "tst_install.moc"
