// Measures the removal of many scattered rows from a large contents view, as after merging
// duplicates: a database of 100,000 files is shown in a result whose ids do not come in
// ascending order, in the thumbnail view and the list view over the sort proxy (sorted by
// name); then 3,000 files spread over the whole view are deleted from the database and
// removed from the model. Prints the time until every row is removed, the time of the first
// event and the longest event of the window's thread until the views have settled; then the
// time of a key that moves on the thumbnail grid while the grid is laid out anew.
//
// Usage: bench_removerows [file count] [removed count]

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "benchsupport.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "files/iconview.h"
#include "files/listview.h"
#include "files/sorter.h"

namespace {

bool generate(const QString& path, int fileCount)
{
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return false;
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generator"));
        db.setDatabaseName(path);
        if (!db.open())
            return false;
        db.transaction();
        QSqlQuery files(db);
        files.prepare(QStringLiteral(
            "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
            "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) VALUES (?, ?, '', ?, ?, ?, ?, 1, "
            "?, 0, 0, 1);"));
        for (int f = 1; f <= fileCount && ok; ++f) {
            files.addBindValue(f);
            files.addBindValue(QStringLiteral("file %1.txt").arg(f));
            files.addBindValue(f);
            files.addBindValue(1500000000 + f);
            files.addBindValue(1400000000 + f);
            files.addBindValue(QString::number(f, 36));
            files.addBindValue(f);
            ok = files.exec();
            if (!ok)
                std::fprintf(stderr, "insert failed: %s\n", qPrintable(files.lastError().text()));
        }
        ok = ok && db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("generator"));
    return ok;
}

// Measures every event that the window's thread delivers at the outermost level.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        ++depth;
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        QByteArray name = receiver->metaObject()->className();
        if (receiver->parent())
            name += QByteArray(" in ") + receiver->parent()->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            name += " \"" + receiver->objectName().toUtf8() + "\"";
        const bool result = QApplication::notify(receiver, event);
        const qint64 took = t.elapsed();
        if (took > longestEvent) {
            longestEvent = took;
            longestEventName = name + " event " + QByteArray::number(type);
        }
        --depth;
        return result;
    }
    int depth = 0;
    qint64 longestEvent = 0;
    QByteArray longestEventName;
};

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    const int fileCount = argc > 1 ? QString(argv[1]).toInt() : 100000;
    const int removedCount = argc > 2 ? QString(argv[2]).toInt() : 3000;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.tov"));
    if (!generate(path, fileCount)) {
        std::fprintf(stderr, "could not generate the database\n");
        return 1;
    }
    Database shared;
    sharedDatabase = &shared;
    if (shared.open(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not open the database\n");
        return 1;
    }
    FileCache::loadIcons();

    ContentsModel model(nullptr, nullptr);
    Sorter sorter;
    sorter.setSourceModel(&model);
    sorter.setDynamicSortFilter(true);
    ListView list;
    list.resize(1200, 800);
    list.setModel(&sorter);
    IconView icons;
    icons.resize(1200, 800);
    icons.setModel(&sorter);
    icons.setModelColumn(1);
    icons.setSelectionModel(list.selectionModel());
    list.show();
    icons.show();

    bool loaded = false;
    QObject::connect(model.loadingThread(), &FileLoadingThread::allFilesLoaded, &model, [&] { loaded = true; },
                     Qt::QueuedConnection);
    // Ids in an order that is not ascending, as a sorted or compound query gives them.
    model.query(QStringLiteral("SELECT DISTINCT * FROM files AS t0 ORDER BY t0.file_id % 7, t0.file_id;"));
    QElapsedTimer wait;
    wait.start();
    while (!loaded && wait.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    list.sortByColumn(1, Qt::AscendingOrder);
    settle(1000);
    if (model.rowCount() != fileCount) {
        std::fprintf(stderr, "the model shows %d rows, not %d\n", model.rowCount(), fileCount);
        return 1;
    }
    icons.setCurrentIndex(sorter.index(fileCount / 2, 1));

    // Files spread evenly over the view, as duplicates merged into others.
    idList removed;
    const int step = qMax(1, fileCount / qMax(1, removedCount));
    for (int i = 0; i < removedCount; ++i)
        removed << id(1 + (qint64(i) * step) % fileCount);
    if (!shared.query(QStringLiteral("DELETE FROM files WHERE file_id IN %1;").arg(Database::toSqlList(removed)), true)
             .isActive()) {
        std::fprintf(stderr, "could not delete the files\n");
        return 1;
    }

    app.longestEvent = 0;
    app.longestEventName.clear();
    QElapsedTimer removal;
    qint64 firstSliceMs = -1;
    qint64 removalMs = -1;
    QTimer::singleShot(0, &model, [&] {
        removal.start();
        model.removeDeletedFiles(removed);
        firstSliceMs = removal.elapsed();
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] {
        if (!model.removalPending() && removalMs < 0)
            removalMs = removal.elapsed();
    });
    while (removalMs < 0 && !(firstSliceMs >= 0 && !model.removalPending()))
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    settle(1000);
    bool right = model.rowCount() == fileCount - removedCount;
    for (id file : removed)
        right = right && model.rowOf(file) < 0;
    for (int row = 0; row < model.rowCount() && right; row += 97)
        right = model.rowOf(model.idAt(row)) == row;

    // A key that moves on the grid while the grid is laid out anew, with the current file
    // beyond the first slice: the rest of the grid is laid out at once.
    icons.setCurrentIndex(sorter.index(sorter.rowCount() - 1, 1));
    settle(500);
    icons.doItemsLayout();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QElapsedTimer key;
    key.start();
    QCoreApplication::sendEvent(&icons, &up);
    const qint64 keyMs = key.elapsed();

    std::printf("rows shown: %d before, %d after (%s)\n", fileCount, model.rowCount(), right ? "right" : "WRONG");
    std::printf("removal of %d scattered rows: %lld ms in all, %lld ms in the first event\n", removedCount,
                removalMs, firstSliceMs);
    std::printf("longest event of the window's thread from the removal on: %lld ms (%s)   (target < 100 ms)\n",
                app.longestEvent, app.longestEventName.constData());
    std::printf("Up in the thumbnail view on the last file while the grid is laid out anew: %lld ms\n", keyMs);
    model.stopThreads();
    return right ? 0 : 1;
}
