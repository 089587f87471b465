// Time of one check of a linked folder, as a change of the folder starts it.
//
//   bench_autolinks [--files N] [--own-files-only]
//
// A node shows N external files. Its linked folder holds N files: in the first case they
// are the node's own files (found by their paths), in the second copies of them under
// other names (each read in full and looked up by its checksum), in the third N new files.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "browsing/addtarget.h"
#include "browsing/folderlinkhost.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/utilities.h"

namespace {

QByteArray contents(int i)
{
    return QByteArray("file number ") + QByteArray::number(i) + QByteArray(4000, char('a' + i % 26));
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs one case: the folder's files are made by name(i) and bytes(i); returns milliseconds.
double runCase(const char* label, int n, bool folderHoldsTheNodesFiles, bool copies)
{
    QTemporaryDir dir;
    const QString dbPath = dir.filePath("bench.tov");
    if (Database::createNewSQLiteDB(dbPath) != Database::OpenSuccess)
        return -1;
    Database db;
    if (db.open(dbPath) != Database::OpenSuccess)
        return -1;
    sharedDatabase = &db;
    BrowsingTreeAdministrator::instance()->createQueriesManager();
    const QString known = dir.filePath("known");
    const QString linked = dir.filePath("linked");
    QDir().mkpath(known);
    QDir().mkpath(linked);
    const QString nodeFolder = folderHoldsTheNodesFiles ? linked : known;

    db.beginTransaction();
    db.query("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (1, 'a', '', 0);");
    db.query("INSERT INTO tb_nodes VALUES (1, 1, 1, 0);");
    db.query("INSERT INTO tb_node_links VALUES (0, 1);");
    for (int i = 1; i <= n; ++i) {
        const QString path = QStringLiteral("%1/f%2.txt").arg(nodeFolder).arg(i);
        const QByteArray bytes = contents(i);
        write(path, bytes);
        db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, "
                                "id_code, load_id, storage_id, data_checksum, internal) VALUES (%1, 'f%1', %2, 0, 0, "
                                "'c%1', 0, %1, %3, 0);")
                     .arg(i)
                     .arg(bytes.size())
                     .arg(foldContentChecksum(0, bytes.constData(), bytes.size())));
        db.query(QStringLiteral("INSERT INTO file_paths VALUES (%1, ?, ?);").arg(i), true,
                 {path, toDatabaseRelativePath(path)});
        db.query(QStringLiteral("INSERT INTO file_tag VALUES (%1, 1);").arg(i));
        if (!folderHoldsTheNodesFiles)
            write(QStringLiteral("%1/g%2.txt").arg(linked).arg(i), copies ? bytes : contents(n + i));
    }
    db.commit();

    // Counts the files found instead of adding them.
    struct Counter : FolderLinkHost {
        int found = 0;
        AdderState adderState() override { return AdderState::Ready; }
        void addLinkedFiles(const QStringList& paths, const QModelIndex&, const AddTarget&, bool) override
        {
            found += paths.size();
        }
    } counter;
    const int& found = counter.found;
    double ms = -1;
    {
        TBtreeModel model(nullptr, nullptr);
        TBtreeView view(nullptr, &db, nullptr);
        view.setFolderLinkHost(&counter);
        view.setModel(&model);
        model.reload();
        model.tbNodeWithId(1)->addAutoLink(linked);
        // The check runs on the view's scanner thread; the time is until its results are back.
        QEventLoop loop;
        QObject::connect(&view, &TBtreeView::folderChecksFinished, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        view.folderFromLinkModified(linked, {1}, false);
        if (view.folderChecksRunning())
            loop.exec();
        ms = timer.nsecsElapsed() / 1e6;
        model.clear();
    }
    std::printf("%-44s files %6d  new %6d  %10.1f ms  %8.1f us/file\n", label, n, found, ms, ms * 1000.0 / n);
    sharedDatabase = nullptr;
    db.close();
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software Bench"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik Bench"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    int n = 2000;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--files"));
    if (at >= 0 && at + 1 < args.size())
        n = qMax(1, args.at(at + 1).toInt());
    std::printf("check of one linked folder, %d cores\n", QThread::idealThreadCount());
    runCase("folder holds the node's own files", n, true, false);
    if (!args.contains(QStringLiteral("--own-files-only"))) {
        runCase("folder holds copies under other names", n, false, true);
        runCase("folder holds new files", n, false, false);
    }
    return 0;
}
