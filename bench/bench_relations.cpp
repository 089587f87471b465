// Prints how long the tag-relationship tree takes to widen a tag to its descendants (1,000
// and 10,000 of them, for the contents queries) and to load a forest of 10,000 stored paths,
// on a new local database. Each figure is the median of several runs.
//
// Usage: bench_relations

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "browsing/browsingmetatypes.h"
#include "browsing/contentsquery.h"
#include "browsing/trmodel.h"
#include "database/database.h"

namespace {

double medianMs(int runs, const std::function<void()>& work)
{
    QVector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.append(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// Stores trees of `perTree` nodes each under the top tags first, first + 1, ...: every node
// has up to `fanOut` children, breadth first. Tag ids are unique across the forest.
bool storeForest(Database* db, int trees, int perTree, int fanOut, id firstTop)
{
    QSqlDatabase c = db->connection();
    if (!c.transaction())
        return false;
    QSqlQuery clear(c);
    clear.exec("DELETE FROM tag_relationships;");
    QSqlQuery insert(c);
    insert.prepare("INSERT INTO tag_relationships VALUES (?);");
    id next = firstTop + id(trees);
    for (int k = 0; k < trees; ++k) {
        QStringList paths{QString::number(firstTop + id(k))};
        for (int p = 0; p < paths.size() && paths.size() < perTree; ++p)
            for (int f = 0; f < fanOut && paths.size() < perTree; ++f)
                paths.append(paths.at(p) + QLatin1Char('.') + QString::number(next++));
        for (const QString& path : paths) {
            insert.addBindValue(path);
            if (!insert.exec())
                return false;
        }
    }
    return c.commit();
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    registerBrowsingMetaTypes();
    const QString path = home.filePath("relations.tov");
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 1;
    Database db;
    if (db.open(path) != Database::OpenSuccess)
        return 1;
    sharedDatabase = &db;
    std::printf("tag-relationship tree, local database, %d cores, median of runs\n", QThread::idealThreadCount());

    for (int descendants : {1000, 10000}) {
        if (!storeForest(&db, 1, descendants + 1, 10, 1))
            return 1;
        TRmodel model(nullptr, &db);
        idList widened;
        const double ms = medianMs(21, [&] { widened = TRmodel::tagAndDescendants(1); });
        QString condition;
        const double withText = medianMs(21, [&] { condition = tagCondition(1, true); });
        std::printf("widen a tag to %6d descendants: tagAndDescendants %7.2f ms (%d ids); with the SQL condition "
                    "%7.2f ms\n",
                    descendants, ms, int(widened.size()), withText);
    }

    for (const auto& shape : {std::make_pair(100, 100), std::make_pair(1, 10000), std::make_pair(10000, 1)}) {
        if (!storeForest(&db, shape.first, shape.second, 10, 1))
            return 1;
        TRmodel model(nullptr, &db);
        const double ms = medianMs(7, [&] { model.reload(); });
        std::printf("load a forest of %d paths (%5d trees x %5d nodes): reload %7.2f ms, %d nodes in the tag index\n",
                    shape.first * shape.second, shape.first, shape.second, ms, TRmodel::tagIndexSize());
    }
    sharedDatabase = nullptr;
    db.close();
    return 0;
}
