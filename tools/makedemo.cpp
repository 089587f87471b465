// Makes the demo database "demo.tov" in a folder, from pictures and documents that it
// draws and writes itself: pictures copied into the database, documents linked beside it,
// tags and browsing nodes named after their folders, and a small tag tree.
//
//   tovik-makedemo <folder>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include "adding/fileaddworker.h"
#include "app/startup.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"
#include "files/file.h"
#include "files/filecache.h"

namespace {

// The seed shifts the shapes, so the pictures differ from each other but come out the same on each
// run.
void drawPicture(const QString& path, const QColor& sky, const QColor& ground, const QString& caption, int seed)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 480);
    gradient.setColorAt(0, sky.lighter(130));
    gradient.setColorAt(1, sky);
    p.fillRect(image.rect(), gradient);
    p.setBrush(ground);
    p.setPen(Qt::NoPen);
    // The ellipse is centred below the picture's edge, so only its upper part shows, as a hill
    // from y 320 down. Seed 1 puts it at x 160 + 37 = 197.
    p.drawEllipse(QPoint(160 + seed * 37 % 300, 520), 420, 200);
    p.setBrush(QColor(255, 230, 120));
    p.drawEllipse(QPoint(520 - seed * 53 % 200, 90), 50, 50);
    p.setBrush(ground.darker(150));
    // The remainder stays below 80, so the tops lie between 221 and 300: seed 1 gives 277 for the
    // first block (23) and 288 for the last (92 % 80 = 12).
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRect(60 + i * 140, 300 - (seed + i) * 23 % 80, 70, 90), 20, 20);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(40);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect().adjusted(0, 0, 0, -30), Qt::AlignHCenter | Qt::AlignBottom, caption);
    p.end();
    image.save(path);
}

// A file that cannot be opened is passed over, and main then counts too few files. The stream is a
// temporary, flushed at the end of the statement while the file is still open.
void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        QTextStream(&file) << text;
}

// Returns true only when the worker has reported its end. Link mode is a static setting of the
// worker, so it is set before each add: false copies the files into the database, true leaves them
// where they are.
bool addFolders(FileAddWorker& worker, const QStringList& folders, bool link)
{
    FileAddWorker::setLinkToFiles(link);
    bool finished = false;
    // The connections of this add end with it.
    QObject thisAdd;
    // The lambda writes to a local by reference, so it must not outlive this call. Without the
    // context object the connections would stay, and the next add would set a dead variable and
    // delete its File records twice.
    QObject::connect(&worker, &FileAddWorker::finishedEntireOperation, &thisAdd, [&] { finished = true; });
    // Nothing in a fresh demo database duplicates anything: every candidate is added.
    QObject::connect(&worker, &FileAddWorker::duplicatesReady, &thisAdd,
                     [&worker] { worker.addDuplicates(idList()); }, Qt::QueuedConnection);
    // The records of the added files go to the views of the window; here nobody shows them.
    QObject::connect(
        &worker, &FileAddWorker::manipulatedFiles, &thisAdd,
        [](const idList&, const QList<File*>& files) { qDeleteAll(files); }, Qt::DirectConnection);
    worker.addFiles(folders, QModelIndex(), nullptr, FileAddWorker::Background);
    // The queued answer to duplicatesReady needs a running event loop. The rounds are limited so
    // that a worker that does not end gives false, not a hang.
    for (int i = 0; i < 600 && !finished; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    return finished;
}

// 0 stands for a tag that does not exist; main leaves out tree links with such an end.
id tagNamed(const QString& name)
{
    QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT tag_id FROM tags WHERE tag_name = ?;"), true, {name});
    return q.isValid() ? q.value(0).toULongLong() : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is made, which picks its platform from it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8()); // the user's settings stay untouched
    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    Startup::registerLateMetaTypes();
    if (argc != 2) {
        QTextStream(stderr) << "usage: tovik-makedemo <folder>\n";
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(QStringLiteral("."));
    const QString dbPath = folder.absoluteFilePath(QStringLiteral("demo.tov"));
    // The -wal and -shm files are SQLite's side files; left from an earlier run, they would not
    // belong to the new database.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(dbPath + suffix);
    QDir(folder.absoluteFilePath(QStringLiteral("demo-files"))).removeRecursively();

    // Pictures (stored inside the database) and documents (linked where they lie).
    QTemporaryDir pictureRoot;
    // The temporary folder can vanish at the end, since the pictures are copied into the database.
    // The documents are only linked, so they stay beside demo.tov.
    const QString pictures = pictureRoot.filePath(QStringLiteral("Pictures"));
    const QString documents = folder.absoluteFilePath(QStringLiteral("demo-files/Documents"));
    struct Picture {
        const char* folder;
        const char* name;
        QColor sky, ground;
    };
    const QList<Picture> pictureList = {
        {"Animals", "Cat on the wall", QColor(90, 140, 210), QColor(120, 90, 60)},
        {"Animals", "Dog in the park", QColor(110, 170, 230), QColor(60, 150, 70)},
        {"Animals", "Owl at night", QColor(20, 30, 70), QColor(40, 50, 40)},
        {"Landscapes", "Mountain lake", QColor(120, 180, 240), QColor(70, 110, 150)},
        {"Landscapes", "Desert dunes", QColor(240, 180, 110), QColor(210, 160, 90)},
        {"Landscapes", "Autumn forest", QColor(200, 120, 60), QColor(150, 70, 30)},
        {"Landscapes", "Winter field", QColor(200, 220, 240), QColor(240, 245, 250)},
    };
    int seed = 1;
    for (const Picture& picture : pictureList) {
        const QString dir = pictures + QLatin1Char('/') + QLatin1String(picture.folder);
        QDir().mkpath(dir);
        drawPicture(dir + QLatin1Char('/') + QLatin1String(picture.name) + QStringLiteral(".png"), picture.sky,
                    picture.ground, QLatin1String(picture.name), seed++);
    }
    QDir().mkpath(documents + QStringLiteral("/Notes"));
    QDir().mkpath(documents + QStringLiteral("/Reports"));
    writeText(documents + QStringLiteral("/Notes/Shopping list.txt"), QStringLiteral("Bread\nApples\nCoffee\n"));
    writeText(documents + QStringLiteral("/Notes/Ideas.txt"),
              QStringLiteral("Tag every picture of the garden.\nMake a node for each trip.\n"));
    writeText(documents + QStringLiteral("/Reports/Quarterly report.html"),
              QStringLiteral("<html><body><h1>Quarterly report</h1><p>Everything went well.</p></body></html>\n"));
    writeText(documents + QStringLiteral("/Reports/Budget.csv"),
              QStringLiteral("item,amount\nrent,900\nfood,350\ntravel,120\n"));

    if (Database::createNewSQLiteDB(dbPath) != Database::OpenSuccess) {
        QTextStream(stderr) << "could not create " << dbPath << "\n";
        return 1;
    }
    sharedDatabase = new Database(DBSpecifier(dbPath));
    // The browsing tree is set up for the new database before any file is added, as adding makes
    // nodes too.
    BrowsingTreeAdministrator::instance()->updateQueriesManager();
    BrowsingTreeAdministrator::instance()->tbTreeModel()->reload();

    bool ok = true;
    {
        FileAddWorker worker;
        // The documents are added only if the pictures went through. The worker is gone before the
        // database is deleted.
        ok = addFolders(worker, {pictures}, false) && addFolders(worker, {documents}, true);
    }
    // A small tag tree: the folder tags below their parent folders' tags.
    const QList<QPair<QString, QString>> tree = {{"Pictures", "Animals"},
                                                 {"Pictures", "Landscapes"},
                                                 {"Documents", "Notes"},
                                                 {"Documents", "Reports"}};
    // Runs after the adds, which make the tags it looks up. The path is the two ids with a dot
    // between: parent 1 and child 2 give "1.2".
    for (const auto& edge : tree) {
        const id parent = tagNamed(edge.first);
        const id child = tagNamed(edge.second);
        if (parent && child)
            sharedDatabase->query(QStringLiteral("INSERT INTO tag_relationships (relationship_path) VALUES (?);"), true,
                                  {QStringLiteral("%1.%2").arg(parent).arg(child)});
    }
    QSqlQuery count = sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;"), true);
    const int files = count.isValid() ? count.value(0).toInt() : 0;
    delete sharedDatabase;
    sharedDatabase = nullptr;
    QTextStream(stdout) << "made " << dbPath << " with " << files << " files\n";
    // Seven pictures and the four documents written above make 11 files; another count, or an add
    // that did not finish, gives exit code 1.
    return ok && files == pictureList.size() + 4 ? 0 : 1;
}
