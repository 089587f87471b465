// One user of a database shared with another program. Arguments: the database (a local
// path, or "pg:" and the name of a database of the tests' PostgreSQL server).
// Prints "ready", then runs one command per line of its standard input:
//
//   round <folder or -> <tag names, comma-separated> <1 to also link and unlink tags, else 0>
//       Adds the folder (unless "-") with the adding worker and, meanwhile, creates the tags as the
//       tag list does (and links and unlinks them to files already stored). Prints
//       "made <name>" / "taken <name>" / "failed <name>" per tag, "linked <file> <tag>"
//       and "unlinked <file> <tag>" per link, "error <text>" per error of the add,
//       "told <title>: <text>" per message the user would see, then "done".
//   add <folder>
//       Adds the folder; prints "error <text>" per error, then "done".
//   check
//       Prints "uptodate 1" or "uptodate 0" (the modification check before an edit; a
//       failed check reloads, as the window does).
//   quit

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

#include "adding/fileaddworker.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "handedrecords.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "tags/tag.h"
#include "tags/tagdragdrop.h"
#include "tags/tagmodel.h"
#include "testmain.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(QString(line).replace('\n', ' ')));
    std::fflush(stdout);
}

// Adds a folder on a thread of its own and answers a duplicate question by adding every
// file that it holds back (two programs' empty files have equal contents).
class Adder : public QObject
{
public:
    QThread thread;
    FileAddWorker* worker = new FileAddWorker;
    QStringList errors;
    bool finished = false;

    Adder()
    {
        worker->moveToThread(&thread);
        freeHandedRecords(worker);
        connect(worker, &FileAddWorker::error, this,
                [this](const QString& title, const QString& text) { errors << title + QStringLiteral(": ") + text; });
        connect(worker, &FileAddWorker::finishedEntireOperation, this, [this] { finished = true; });
        connect(worker, &FileAddWorker::duplicatesReady, this, [this](const PresentableDuplicates& d) {
            idList all;
            for (const auto& group : d.contentMatches)
                for (const PresentableDuplicate& f : group.first)
                    all << f.id;
            for (const auto& group : d.nameMatches)
                for (const PresentableDuplicate& f : group.first)
                    all << f.id;
            QMetaObject::invokeMethod(worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, all));
        });
        thread.start();
    }
    ~Adder() override
    {
        QMetaObject::invokeMethod(worker, [w = worker] { delete w; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    void start(const QString& folder)
    {
        finished = false;
        errors.clear();
        QMetaObject::invokeMethod(worker, "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, {folder}),
                                  Q_ARG(QModelIndex, QModelIndex()), Q_ARG(AddTarget, AddTarget()),
                                  Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
    }
    void waitUntilFinished()
    {
        while (!finished)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
};

// Creates a tag as the tag list does: a new row, then its name. An edit that the check
// before it dropped (another program changed the database: the views were reloaded) is
// made again, as the user would.
void createTag(TagModel& tags, const QString& name, idList* made)
{
    bool taken = false;
    const QMetaObject::Connection watch =
        QObject::connect(&tags, &TagModel::nameTaken, [&taken] { taken = true; });
    bool stored = false;
    for (int attempt = 0; attempt < 5 && !stored && !taken; ++attempt) {
        const QModelIndex row = tags.newEmptyTag();
        stored = tags.setData(row, name);
        if (stored)
            *made << tags.tagAt(tags.index(0, 0))->id();
    }
    QObject::disconnect(watch);
    say((stored ? QStringLiteral("made ") : taken ? QStringLiteral("taken ") : QStringLiteral("failed ")) + name);
}

// Links the tags to a few stored files, then takes the first link away again.
void linkAndUnlink(const idList& tags)
{
    if (tags.isEmpty())
        return;
    const idList files = sharedDatabase->listResults(QStringLiteral("SELECT file_id FROM files ORDER BY file_id LIMIT 3;"));
    if (files.isEmpty())
        return;
    if (linkAndUnlinkFiles(files, tags, idList()))
        for (id f : files)
            for (id t : tags)
                say(QStringLiteral("linked %1 %2").arg(f).arg(t));
    if (linkAndUnlinkFiles({files.first()}, idList(), {tags.first()}))
        say(QStringLiteral("unlinked %1 %2").arg(files.first()).arg(tags.first()));
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    if (argc < 2)
        return 2;
    const QString where = QString::fromLocal8Bit(argv[1]);
    sharedDatabase = where.startsWith(QLatin1String("pg:"))
                         ? new Database(DBSpecifier(PgTestDatabase::serverDetails(where.mid(3))))
                         : new Database(DBSpecifier(where));
    if (!sharedDatabase->isOpen())
        return 3;
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    DatabaseModificationManager* changes = DatabaseModificationManager::instance();
    // The window shows the notice of a reload; here nobody does.
    QObject::connect(changes, &DatabaseModificationManager::showWarning, [](const QString&, const QString&) {});
    changes->takeLatestAsSeen(); // as the window does when it opens the database
    int result = 0;
    {
        RecordingPrompter prompter; // what the user would be told, printed
        TagModel tags(nullptr, sharedDatabase);
        Adder adder;
        say(QStringLiteral("ready"));
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("add") && words.size() == 2) {
                adder.start(words.at(1));
                adder.waitUntilFinished();
                for (const QString& e : adder.errors)
                    say(QStringLiteral("error ") + e);
                say(QStringLiteral("done"));
            } else if (words.value(0) == QLatin1String("round") && words.size() == 4) {
                const bool adding = words.at(1) != QLatin1String("-");
                if (adding)
                    adder.start(words.at(1));
                idList made;
                for (const QString& name : words.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
                    createTag(tags, name, &made);
                if (words.at(3) == QLatin1String("1"))
                    linkAndUnlink(made);
                if (adding)
                    adder.waitUntilFinished();
                for (const QString& e : adder.errors)
                    say(QStringLiteral("error ") + e);
                for (const RecordingPrompter::Shown& told : prompter.all())
                    say(QStringLiteral("told %1: %2").arg(told.title, told.text));
                prompter.clear();
                say(QStringLiteral("done"));
            } else if (words.value(0) == QLatin1String("check")) {
                say(QStringLiteral("uptodate %1").arg(changes->ensureLocalDataUpToDate() ? 1 : 0));
            } else if (words.value(0) == QLatin1String("quit")) {
                break;
            } else {
                say(QStringLiteral("unknown ") + QString::fromStdString(line));
                result = 4;
                break;
            }
        }
    }
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return result;
}
