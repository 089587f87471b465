// Another user's change reaching the window: once the window learns of it, the files it
// shows, and the nodes opened after, show the rows as they are now (names and paths),
// not the records read before; the properties of a file are those of its row now.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/mainwindow.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "databasefixture.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/fileviewsupport.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Tag 1 holds the linked file 1 (folder "files" beside the database, or under the
// test's folder for a server) and the stored file 2; tag 2 holds the stored file 3. Node 1
// shows tag 1, node 2 tag 2.
bool fill(DatabaseFixture& db, const QString& linkedPath)
{
    return db.ok() && DatabaseFixture::writeDiskFile(linkedPath, "linked") && db.addTag(QStringLiteral("t1"), 1)
           && db.addTag(QStringLiteral("t2"), 2)
           && db.addFile(DatabaseFixture::File(QStringLiteral("linked.txt"))
                             .at(linkedPath, QStringLiteral("files/linked.txt"))
                             .withId(1)
                             .withStorage(1)
                             .withSize(6))
                  == id(1)
           && db.addFile(QStringLiteral("stored.txt"), DatabaseFixture::Internal, QString(), 1) == id(2)
           && db.addFile(QStringLiteral("third.txt"), DatabaseFixture::Internal, QString(), 1) == id(3)
           && db.link(1, 1) && db.link(2, 1) && db.link(3, 2) && db.addNode(1, 0, 1) && db.addNode(2, 0, 2);
}

// The other user renames the three files, the linked one on disk too.
bool renameAsAnotherUser(DatabaseFixture& other, const QString& oldPath, const QString& newPath)
{
    return QFile::rename(oldPath, newPath)
           && other.exec(QStringLiteral("UPDATE files SET file_name = ? WHERE file_id = 1;"), {QStringLiteral("moved.txt")})
           && other.exec(QStringLiteral("UPDATE file_paths SET path = ?, rel_path = ? WHERE path_id = 1;"),
                         {newPath, QStringLiteral("files/moved.txt")})
           && other.exec(QStringLiteral("UPDATE files SET file_name = ? WHERE file_id = 2;"), {QStringLiteral("kept.txt")})
           && other.exec(QStringLiteral("UPDATE files SET file_name = ? WHERE file_id = 3;"),
                         {QStringLiteral("fourth.txt")});
}

QString shownName(ContentsModel* contents, id file)
{
    const int row = contents->rowOf(file);
    // The list shows the name with a line break after it.
    return row < 0 ? QString()
                   : contents->data(contents->index(row, contents->columnOf(File::NameKind))).toString().trimmed();
}

void openNode(MainWindow* window, id node)
{
    TBtreeView* tree = window->browsingTreeView();
    QAbstractItemModel* model = tree->model();
    tree->openNode(TBtreeModel::indexOfNodeId(model, node, model->index(0, 0), 5));
}

} // namespace

class TestLocalDataReload : public WindowTestCase
{
    Q_OBJECT

private slots:
    // The other user renames files that this window has read: the file of the node shown and
    // the files of a node shown before. After the window learns of the change (on a server,
    // by the check before an edit; a local database is told the same way, as the check
    // never fails there) the node shown and the node opened again show the new names, and
    // the linked file's record holds its new path.
    void renamedFilesShowAfterTheReload_data()
    {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }
    void renamedFilesShowAfterTheReload()
    {
        QFETCH(bool, onServer);
        QTemporaryDir folder;
        const QString oldPath = folder.filePath(QStringLiteral("files/linked.txt"));
        const QString newPath = folder.filePath(QStringLiteral("files/moved.txt"));
        std::unique_ptr<PgTestDatabase> server;
        std::unique_ptr<DatabaseFixture> other;
        std::unique_ptr<Window> w;
        if (onServer) {
            server = std::make_unique<PgTestDatabase>();
            TOVIK_REQUIRE_PG(*server);
            {
                DatabaseFixture db(server->details());
                QVERIFY(fill(db, oldPath));
                db.close();
            }
            w = std::make_unique<Window>();
            QVERIFY(w->window->openRemoteDatabase(server->details()));
            other = std::make_unique<DatabaseFixture>(server->details());
        } else {
            const QString path = folder.filePath(QStringLiteral("shared.tov"));
            {
                DatabaseFixture db(path);
                QVERIFY(fill(db, oldPath));
                db.close();
            }
            w = std::make_unique<Window>(path);
            QVERIFY(sharedDatabase && sharedDatabase->isOpen());
            other = std::make_unique<DatabaseFixture>(path, DatabaseFixture::OpenExisting);
        }
        QVERIFY(other->ok());
        MainWindow* window = w->window;
        ContentsModel* contents = window->contentsModel();

        // Node 1 is read, then node 2 is shown: the records of node 1 stay kept.
        openNode(window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 1), QStringLiteral("linked.txt"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 2), QStringLiteral("stored.txt"), 30000);
        openNode(window, 2);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 3), QStringLiteral("third.txt"), 30000);
        QVERIFY(FileCache::contains(1) && FileCache::contains(2));

        QVERIFY(renameAsAnotherUser(*other, oldPath, newPath));
        DatabaseModificationManager* manager = DatabaseModificationManager::instance();
        QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
        if (onServer)
            QVERIFY(!manager->ensureLocalDataUpToDate());
        else
            emit manager->updateData(true);
        QCOMPARE(reloads.count(), 1);

        // The node shown reads its file again.
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 3), QStringLiteral("fourth.txt"), 30000);
        // So does the node opened again.
        openNode(window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 1), QStringLiteral("moved.txt"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 2), QStringLiteral("kept.txt"), 30000);
        const QSharedPointer<File> linked = FileCache::sharedFileAt(1);
        QVERIFY(linked);
        QCOMPARE(linked->data(File::AbsolutePathKind).toString(), newPath);
        other->close();
    }

    // Properties read the file's row when they open: another user's rename (of the linked
    // file on disk too) shows there, and in the row, although the window has not reloaded.
    void propertiesShowTheRowAsItIsNow()
    {
        QTemporaryDir folder;
        const QString oldPath = folder.filePath(QStringLiteral("files/linked.txt"));
        const QString newPath = folder.filePath(QStringLiteral("files/moved.txt"));
        const QString path = folder.filePath(QStringLiteral("shared.tov"));
        {
            DatabaseFixture db(path);
            QVERIFY(fill(db, oldPath));
            db.close();
        }
        Window w(path);
        ContentsModel* contents = w.window->contentsModel();
        openNode(w.window, 1);
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 1), QStringLiteral("linked.txt"), 30000);
        {
            DatabaseFixture other(path, DatabaseFixture::OpenExisting);
            QVERIFY(renameAsAnotherUser(other, oldPath, newPath));
            other.close();
        }
        std::unique_ptr<QWidget> dialog(FileViewSupport::showProperties(1));
        QVERIFY(dialog);
        QLabel* label = dialog->findChild<QLabel*>();
        QVERIFY(label);
        QVERIFY2(label->text().contains(QStringLiteral("Name: moved.txt\n")), qPrintable(label->text()));
        QVERIFY2(label->text().contains(QStringLiteral("Absolute path: ") + newPath + QLatin1Char('\n')),
                 qPrintable(label->text()));
        QTRY_COMPARE_WITH_TIMEOUT(shownName(contents, 1), QStringLiteral("moved.txt"), 30000);
    }
};

TOVIK_TEST_MAIN(TestLocalDataReload)
#include "tst_localdatareload.moc"
