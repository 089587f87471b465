// The External Files dock: which items take drops, which drags it accepts, and files of the
// database dropped on one of its folders extracted there.

#include <QDir>
#include <QDockWidget>
#include <QFileSystemModel>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtTest>

#include "adding/filewriter.h"
#include "app/externalfilemodel.h"
#include "app/externalfileview.h"
#include "app/mainwindow.h"
#include "database/database.h"
#include "fileops/miscoperationthread.h"
#include "files/fileviewsupport.h"
#include "databasefixture.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

const QList<QByteArray> contents{"first stored file", "second", "the third stored file"};

// A local database holding three internal files, one block each.
QString makeDatabase(const QString& folder)
{
    DatabaseFixture db(folder + QStringLiteral("/external.tov"));
    bool ok = db.ok();
    for (int f = 1; ok && f <= contents.size(); ++f) {
        const QByteArray& bytes = contents.at(f - 1);
        ok = db.addFile(DatabaseFixture::File(QStringLiteral("file%1.txt").arg(f))
                            .withId(id(f))
                            .withContents(bytes)
                            .withChecksum(FileWriter::checksumOf(bytes)))
             != 0;
    }
    db.close();
    return ok ? db.path() : QString();
}

// Sends a drag event to the view's viewport and tells whether the view accepted it.
bool accepted(ExternalFileView* view, QDropEvent&& event)
{
    QCoreApplication::sendEvent(view->viewport(), &event);
    return event.isAccepted();
}

} // namespace

class TestExternalFiles : public WindowTestCase
{
    Q_OBJECT

private slots:
    void flagsFollowTheKindOfItem()
    {
        ExternalFileModel model(nullptr);
        QDir(dir.path()).mkpath(QStringLiteral("folder"));
        QFile file(dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(int(model.flags(model.index(dir.filePath(QStringLiteral("folder"))))), 45);
        QCOMPARE(int(model.flags(model.index(file.fileName()))), 37);
        QCOMPARE(int(model.flags(QModelIndex())), 37);
    }

    void filesOfTheDatabaseDroppedOnAFolderAreExtractedThere()
    {
        const QString path = makeDatabase(dir.path());
        QVERIFY(!path.isEmpty());
        const QString folder = QDir::home().filePath(QStringLiteral("dropped here"));
        QVERIFY(QDir().mkpath(folder));
        const QString plain = QDir::home().filePath(QStringLiteral("plain.txt"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        Window w(path);
        auto* view = w.window->findChild<ExternalFileView*>();
        QVERIFY(view);
        QCOMPARE(view->parentWidget()->objectName(), QStringLiteral("externalFileDock"));
        view->parentWidget()->show();
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
        QVERIFY(proxy);
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        QVERIFY(files);
        // The tree starts at the home folder.
        QCOMPARE(files->filePath(proxy->mapToSource(view->rootIndex())), QDir::homePath());
        const QModelIndex folderRow = proxy->mapFromSource(files->index(folder));
        const QModelIndex fileRow = proxy->mapFromSource(files->index(plain));
        QVERIFY(folderRow.isValid() && fileRow.isValid());
        view->scrollTo(folderRow);
        QTRY_VERIFY(view->visualRect(folderRow).isValid() && view->visualRect(fileRow).isValid());
        const QPoint onFolder = view->visualRect(folderRow).center();
        const QPoint onFile = view->visualRect(fileRow).center();

        QMimeData ids;
        ids.setData(QStringLiteral("tovik/fileID-list"), FileViewSupport::fileIdPayload(idList{1, 2, 3}));
        QMimeData paths;
        paths.setUrls({QUrl::fromLocalFile(plain)});
        const auto enter = [](const QPoint& at, QMimeData* data) {
            return QDragEnterEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        };
        const auto move = [](const QPoint& at, QMimeData* data) {
            return QDragMoveEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        };
        // Files of the system are refused at the door; file ids only over a folder.
        QVERIFY(!accepted(view, enter(onFolder, &paths)));
        QVERIFY(accepted(view, enter(onFolder, &ids)));
        QVERIFY(!accepted(view, move(onFile, &ids)));
        QVERIFY(accepted(view, move(onFolder, &ids)));
        QCOMPARE(view->currentIndex(), folderRow);

        QVERIFY(accepted(view, QDropEvent(onFolder, Qt::CopyAction, &ids, Qt::LeftButton, Qt::NoModifier)));
        for (int f = 1; f <= contents.size(); ++f) {
            const QString written = QDir(folder).filePath(QStringLiteral("file%1.txt").arg(f));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(written).size() == contents.at(f - 1).size(), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.window->operationThread()->busy(), 30000);
        QStringList expected{QStringLiteral("file1.txt"), QStringLiteral("file2.txt"), QStringLiteral("file3.txt")};
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
        for (int f = 1; f <= contents.size(); ++f) {
            QFile out(QDir(folder).filePath(QStringLiteral("file%1.txt").arg(f)));
            QVERIFY(out.open(QIODevice::ReadOnly));
            QCOMPARE(out.readAll(), contents.at(f - 1));
        }
        QCOMPARE(prompter->count(), 0);
        // A drop on a file extracts nothing.
        QVERIFY(!accepted(view, QDropEvent(onFile, Qt::CopyAction, &ids, Qt::LeftButton, Qt::NoModifier)));
    }
};

TOVIK_TEST_MAIN(TestExternalFiles)
#include "tst_externalfiles.moc"
