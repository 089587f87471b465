// The running window across sessions: changes made while another connection holds the
// write lock (as the adding worker does), where secrets and logs go, and switching between
// a local database and a server.

#include <QDir>
#include <QLoggingCategory>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "app/backgroundthreads.h"
#include "app/debuglog.h"
#include "app/mainwindow.h"
#include "app/startup.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "windowfixture.h"
#include "tags/tagdragdrop.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"
#include "testmain.h"

namespace {

QVariant value(const QString& statement)
{
    QSqlQuery q = sharedDatabase->query(statement, true);
    return q.isValid() ? q.value(0) : QVariant();
}

// A local database with two tags and one linked file "linked.txt" in the folder "files"
// beside it, linked to tag 1.
QString makeDatabase(const QString& folder, const QString& name)
{
    const QString filePath = folder + QStringLiteral("/files/linked.txt");
    if (!DatabaseFixture::writeDiskFile(filePath, "linked"))
        return QString();
    DatabaseFixture db(folder + QLatin1Char('/') + name);
    const bool ok = db.ok() && db.addTag(QStringLiteral("tag1"), 1) && db.addTag(QStringLiteral("tag2"), 2)
                    && db.addFile(DatabaseFixture::File(QStringLiteral("linked.txt"))
                                      .at(filePath, QStringLiteral("files/linked.txt"))
                                      .withId(1)
                                      .withStorage(1)
                                      .withSize(6))
                    && db.link(1, 1);
    db.close();
    return ok ? db.path() : QString();
}

// Another connection holding the write lock as the adding worker does (BEGIN IMMEDIATE),
// on its own thread; it lets go after releaseAfterMs, or when destroyed (-1).
class WriteLockHolder
{
public:
    WriteLockHolder(const QString& path, int releaseAfterMs)
    {
        thread = QThread::create([this, path, releaseAfterMs] {
            const QString name = QStringLiteral("holder");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(path);
                QSqlQuery q(db);
                took = db.open() && q.exec(QStringLiteral("PRAGMA journal_mode=WAL;"))
                    && q.exec(QStringLiteral("BEGIN IMMEDIATE;"));
                locked.release();
                if (took) {
                    letGo.tryAcquire(1, releaseAfterMs);
                    q.exec(QStringLiteral("ROLLBACK;"));
                }
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        thread->start();
        locked.acquire();
    }
    ~WriteLockHolder()
    {
        letGo.release();
        thread->wait();
        delete thread;
    }
    bool took = false;

private:
    QThread* thread = nullptr;
    QSemaphore locked;
    QSemaphore letGo;
};

bool anyShownMentions(const RecordingPrompter* prompter, const QString& word)
{
    for (const auto& shown : prompter->all()) {
        if (shown.text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

class TestWindowSessions : public WindowTestCase
{
    Q_OBJECT

private slots:
    // A rename or a new tag link while another connection writes: it waits for the lock
    // when the writer finishes in time, or it is refused with a busy message; either way the
    // name on disk, the stored name and the links agree with what the user was told.
    void aChangeWhileTheDatabaseIsWrittenIsWholeOrNotAtAll_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<bool>("made");
        QTest::newRow("rename, writer finishes") << "rename" << 300 << true;
        QTest::newRow("rename, writer holds on") << "rename" << -1 << false;
        QTest::newRow("link, writer finishes") << "link" << 300 << true;
        QTest::newRow("link, writer holds on") << "link" << -1 << false;
    }
    void aChangeWhileTheDatabaseIsWrittenIsWholeOrNotAtAll()
    {
        QFETCH(QString, change);
        QFETCH(int, holdMs);
        QFETCH(bool, made);
        QTemporaryDir folder;
        const QString path = makeDatabase(folder.path(), "busy.tov");
        QVERIFY(!path.isEmpty());
        Window w(path);
        ContentsModel* contents = w.window->contentsModel();
        const int nameColumn = contents->columnOf(File::NameKind);
        QVERIFY(nameColumn >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(contents->rowCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(contents->index(0, nameColumn).data().toString().trimmed(), QStringLiteral("linked.txt"), 10000);
        const QString oldOnDisk = folder.filePath("files/linked.txt");
        const QString newOnDisk = folder.filePath("files/renamed.txt");

        bool ok = false;
        {
            WriteLockHolder holder(path, holdMs);
            QVERIFY(holder.took);
            if (change == "rename")
                ok = contents->setData(contents->index(0, nameColumn), QStringLiteral("renamed.txt"));
            else
                ok = linkAndUnlinkFiles(idList{1}, idList{2}, idList());
        }
        QCOMPARE(ok, made);
        if (!made)
            QVERIFY(anyShownMentions(prompter, "busy"));
        else
            QCOMPARE(prompter->count(), 0);

        // Nothing half done, read after the other writer has gone.
        if (change == "rename") {
            const QString stored = value(QStringLiteral("SELECT file_name FROM files WHERE file_id=1;")).toString();
            const QString storedPath = value(QStringLiteral("SELECT path FROM file_paths WHERE path_id=1;")).toString();
            QCOMPARE(stored, made ? QStringLiteral("renamed.txt") : QStringLiteral("linked.txt"));
            QCOMPARE(storedPath, made ? newOnDisk : oldOnDisk);
            QCOMPARE(QFile::exists(newOnDisk), made);
            QCOMPARE(QFile::exists(oldOnDisk), !made);
            QCOMPARE(contents->index(0, nameColumn).data().toString().trimmed(), stored);
        } else {
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE file_id=1 AND tag_id=2;")).toInt(),
                     made ? 1 : 0);
            QCOMPARE(value(QStringLiteral("SELECT COUNT(*) FROM file_tag;")).toInt(), made ? 2 : 1);
        }
    }
    // Where the debug log and the settings file go, and that neither holds a server
    // password: not after a connect that failed, nor after one that succeeded.
    void noPasswordInTheSettingsOrTheDebugLog_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("failed connect") << false;
        QTest::newRow("server") << true;
    }
    void noPasswordInTheSettingsOrTheDebugLog()
    {
        QFETCH(bool, reachable);
        PgTestDatabase server;
        if (reachable)
            TOVIK_REQUIRE_PG(server);
        const DBDetails details = reachable ? server.details()
                                            : DBDetails(QStringLiteral("127.0.0.1"), 1, QStringLiteral("nowhere"),
                                                        QStringLiteral("nobody"), QStringLiteral("Pw-unreachable-7431"));
        QVERIFY(!details.password.isEmpty());

        const QString logPath = QDir::home().filePath(QStringLiteral("debugoutput.txt"));
        QCOMPARE(DebugLog::defaultPath(), logPath);
        QVERIFY(DebugLog::open(DebugLog::defaultPath()));
        QLoggingCategory::setFilterRules(QStringLiteral("tovik.*.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(DebugLog::debugMessageHandler);
        const QString local = makeDatabase(dir.path(), reachable ? "before-server.tov" : "before-failed.tov");
        {
            Window w(local);
            QCOMPARE(w.window->openRemoteDatabase(details), reachable);
            QVERIFY(!w.window->windowTitle().contains(details.password));
            if (reachable)
                QVERIFY(w.window->windowTitle().contains(details.databaseName));
        }
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        DebugLog::close();

        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray logged = log.readAll();
        // The log was written (so the search below searched something).
        QVERIFY(logged.contains(local.toUtf8()));
        QVERIFY(!logged.contains(details.password.toUtf8()));

        QSettings settings;
        settings.sync();
        QVERIFY(settings.fileName().endsWith(QStringLiteral("/Quellmar Software/Tovik.conf")));
        QFile stored(settings.fileName());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray storedBytes = stored.readAll();
        QVERIFY(storedBytes.contains(QFileInfo(local).fileName().toUtf8()));
        QVERIFY(!storedBytes.contains(details.password.toUtf8()));
    }

    // Another user changes the node whose files are shown, on a server database. The next
    // edit here is refused with "Local data is updating." and the views reload: the title and
    // the files follow what the node now is, and a node that is gone is said to be gone
    // (naming it, in plain text) with all files shown in its place.
    void anotherUsersChangeOfTheOpenNodeShowsAfterTheReload_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("titleHas");
        QTest::addColumn<int>("files");
        QTest::newRow("tag renamed") << "UPDATE tags SET tag_name = 'Trips' WHERE tag_id = 1;" << "Trips" << 2;
        QTest::newRow("node inverted") << "UPDATE tb_nodes SET inverted = 1 WHERE node_id = 1;" << "without" << 1;
        QTest::newRow("node deleted")
            << "DELETE FROM tb_node_links WHERE child_id = 1; DELETE FROM tb_nodes WHERE node_id = 1;" << "All files" << 3;
    }
    void anotherUsersChangeOfTheOpenNodeShowsAfterTheReload()
    {
        QFETCH(QString, change);
        QFETCH(QString, titleHas);
        QFETCH(int, files);
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        {
            DatabaseFixture db(server.details());
            QVERIFY(db.ok());
            QVERIFY(db.addTag(QStringLiteral("Holidays <b>2024</b>"), 1) && db.addTag(QStringLiteral("Work"), 2));
            for (int f = 1; f <= 3; ++f)
                QVERIFY(db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f));
            QVERIFY(db.link(1, 1) && db.link(2, 1) && db.link(3, 2));
            QVERIFY(db.addNode(1, 0, 1) && db.addNode(2, 0, 2));
            db.close();
        }
        Window w;
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        TBtreeView* tree = w.window->browsingTreeView();
        QAbstractItemModel* model = tree->model();
        tree->openNode(TBtreeModel::indexOfNodeId(model, 1, model->index(0, 0), 5));
        TitleWidget* title = w.window->titleBar();
        ContentsModel* contents = w.window->contentsModel();
        QVERIFY(title->text().contains(QLatin1String("Holidays &lt;b&gt;2024&lt;/b&gt;")));
        QTRY_COMPARE(contents->rowCount(), 2);
        {
            // The other user, on a connection of their own.
            DatabaseFixture other(server.details());
            for (const QString& statement : change.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                QVERIFY(other.exec(statement.trimmed() + QLatin1Char(';')));
            other.close();
        }

        // An edit made here now finds the other user's change: it is dropped and the views
        // reload (from the event loop).
        TagModel* tags = w.window->tagModel();
        QTRY_COMPARE(tags->indexesOfTags(idList{2}).size(), 1);
        QVERIFY(!tags->setData(tags->index(tags->indexesOfTags(idList{2}).first().row(), 1), QStringLiteral("noted")));
        QTRY_VERIFY2(title->text().contains(titleHas), qPrintable(title->text()));
        QVERIFY(!title->text().contains(QLatin1String("Holidays")) || titleHas == "without");
        QTRY_COMPARE(contents->rowCount(), files);
        QVERIFY(value("SELECT tag_description FROM tags WHERE tag_id = 2;").toString() != QLatin1String("noted"));
        if (titleHas == "All files") {
            QCOMPARE(QModelIndex(TBtreeModel::currentIndex), model->index(0, 0));
            QVERIFY(!TBtreeModel::indexOfNodeId(model, 1, model->index(0, 0), 5).isValid());
            QCOMPARE(prompter->count(), 1);
            const RecordingPrompter::Shown box = prompter->all().first();
            QCOMPARE(box.title, QStringLiteral("Browsing node removed"));
            QVERIFY2(box.text.contains(QLatin1String("\"Holidays <b>2024</b>\"")), qPrintable(box.text));
        } else {
            QCOMPARE(TBtreeModel::tbNodeAt(TBtreeModel::currentIndex)->nodeId(), id(1));
            QCOMPARE(prompter->count(), 0);
        }
    }

    // Another user deletes a tag that is open here, opened from the tag list (alone, or with
    // another one): after the reload the tag is named as gone, in plain text, and all files
    // are shown with the title of all files. A deleted tag that is not open changes nothing
    // of what is shown.
    void anotherUsersDeletionOfAnOpenTagShowsAllFiles_data()
    {
        QTest::addColumn<idList>("opened");
        QTest::addColumn<id>("deleted");
        QTest::addColumn<int>("files");
        QTest::newRow("the open tag") << idList{1} << id(1) << 3;
        QTest::newRow("one of two open tags") << idList{2, 1} << id(1) << 3;
        QTest::newRow("a tag that is not open") << idList{1} << id(3) << 2;
    }
    void anotherUsersDeletionOfAnOpenTagShowsAllFiles()
    {
        QFETCH(idList, opened);
        QFETCH(id, deleted);
        QFETCH(int, files);
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        {
            DatabaseFixture db(server.details());
            QVERIFY(db.ok());
            QVERIFY(db.addTag(QStringLiteral("Holidays <b>2024</b>"), 1) && db.addTag(QStringLiteral("Work"), 2)
                    && db.addTag(QStringLiteral("Spare"), 3));
            for (int f = 1; f <= 3; ++f)
                QVERIFY(db.addFile(QStringLiteral("file%1.txt").arg(f), DatabaseFixture::Internal, QString(), 1) == id(f));
            QVERIFY(db.link(1, 1) && db.link(2, 1) && db.link(1, 2) && db.link(2, 2) && db.link(3, 3));
            db.close();
        }
        Window w;
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        TagModel* tags = w.window->tagModel();
        QTRY_COMPARE(tags->rowCount(), 3);
        w.window->tagView()->openTags(opened);
        TitleWidget* title = w.window->titleBar();
        ContentsModel* contents = w.window->contentsModel();
        QVERIFY(title->text().contains(QLatin1String("Holidays &lt;b&gt;2024&lt;/b&gt;")));
        QTRY_COMPARE(contents->rowCount(), 2);
        QCOMPARE(prompter->count(), 0);
        {
            // The other user, on a connection of their own.
            DatabaseFixture other(server.details());
            QVERIFY(other.exec(QStringLiteral("DELETE FROM file_tag WHERE tag_id = %1;").arg(deleted)));
            QVERIFY(other.exec(QStringLiteral("DELETE FROM tags WHERE tag_id = %1;").arg(deleted)));
            other.close();
        }

        // An edit made here now finds the other user's change: it is dropped and the views
        // reload (from the event loop).
        QVERIFY(!tags->setData(tags->index(tags->indexesOfTags(idList{2}).first().row(), 1), QStringLiteral("noted")));
        QTRY_COMPARE(tags->rowCount(), 2);
        QTRY_COMPARE(contents->rowCount(), files);
        if (deleted == 1) {
            QTRY_COMPARE(prompter->count(), 1);
            const RecordingPrompter::Shown box = prompter->all().first();
            QCOMPARE(box.title, QStringLiteral("Tag removed"));
            QVERIFY2(box.text.contains(QLatin1String("\"Holidays <b>2024</b>\"")), qPrintable(box.text));
            QVERIFY2(!box.text.contains(QLatin1String("Work")), qPrintable(box.text));
            QCOMPARE(QModelIndex(TBtreeModel::currentIndex), w.window->browsingTreeView()->model()->index(0, 0));
            QVERIFY2(title->text().contains(QLatin1String("All files")), qPrintable(title->text()));
            QCOMPARE(tags->openedTags(), idList());
        } else {
            QVERIFY(title->text().contains(QLatin1String("Holidays &lt;b&gt;2024&lt;/b&gt;")));
            QCOMPARE(tags->openedTags(), opened);
            QCOMPARE(prompter->count(), 0);
        }
    }

    // Local, then the server, then another local file: the title has one form, the
    // "databasePath" setting names the last local file, and background work has ended
    // while the old database was still the open one.
    void switchingBetweenLocalAndServer()
    {
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        const DBDetails details = server.details();
        const QString a = makeDatabase(dir.path(), "switch-a.tov");
        const QString b = makeDatabase(dir.path(), "switch-b.tov");
        Window w(a);
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(a));

        // A background operation that runs until asked to stop; it notes what was open then.
        QStringList openWhenStopped;
        QSemaphore stopRequested;
        const auto startOperation = [&] {
            QThread* operation = QThread::create([&stopRequested] { stopRequested.acquire(); });
            operation->start();
            w.window->backgroundThreads()->setOperationThread(operation, [&] {
                openWhenStopped << (sharedDatabase->isOpen() ? sharedDatabase->getDBSpecifier().toString()
                                                             : QStringLiteral("closed"));
                stopRequested.release();
            });
            return operation;
        };

        QThread* operation = startOperation();
        QVERIFY(w.window->openRemoteDatabase(details));
        QVERIFY(operation->isFinished());
        delete operation;
        QCOMPARE(openWhenStopped, QStringList{QStringLiteral("'%1'").arg(a)});
        QCOMPARE(w.window->connectionState(), Database::OPEN);
        QVERIFY(!sharedDatabase->isLocal());
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - %1").arg(details.toString()));
        QVERIFY(!w.window->windowTitle().contains(details.password));
        QCOMPARE(QSettings().value("databasePath").toString(), a);
        QVERIFY(w.window->fileAddWorkerThread()->isRunning());

        operation = startOperation();
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return b; };
        QVERIFY(w.window->openLocalDatabaseWithPrompt());
        QVERIFY(operation->isFinished());
        delete operation;
        w.window->backgroundThreads()->setOperationThread(nullptr, {});
        QCOMPARE(openWhenStopped.size(), 2);
        QCOMPARE(openWhenStopped.last(), details.toString());
        QCOMPARE(w.window->windowTitle(), QStringLiteral("Tovik - '%1'").arg(b));
        QCOMPARE(QSettings().value("databasePath").toString(), b);
        QCOMPARE(w.window->tagModel()->rowCount(), 2);
        QVERIFY(w.window->fileAddWorkerThread()->isRunning());
        QCOMPARE(prompter->count(), 0);
    }
};

TOVIK_TEST_MAIN(TestWindowSessions)
#include "tst_windowsessions.moc"
