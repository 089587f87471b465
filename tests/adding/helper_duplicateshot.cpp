// Shows the duplicates box as an add of a folder of holiday pictures gives it (name matches
// with tags, content matches, copies among the new files) and saves a screenshot of the whole
// screen. Run under a virtual display to look at the box's layout, e.g.
//   xvfb-run -s "-screen 0 1024x768x24" helper_duplicateshot OUTPUT.png [few]
// ("few": one name match and one content match).

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "adding/duplicateprompt.h"
#include "database/database.h"
#include "databasefixture.h"
#include "testmain.h"

namespace {
// Describes a file about to be added; nothing is written to disk or to the database. The fixed
// date keeps the screenshots alike from run to run.
PresentableDuplicate candidate(quint64 id, const QString& path, qint64 size)
{
    PresentableDuplicate d;
    d.id = id;
    d.text = path;
    d.size = size;
    d.lastModified = QDateTime(QDate(2019, 7, 12), QTime(18, 45, 12));
    return d;
}
} // namespace

// Fills a temporary database with four files, builds the matches by hand instead of running an
// add, and photographs the box. Returns 0 when the picture is saved, 2 without an output path and
// 1 on other failures.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    // Declared before the database, so that the folder is removed only after the database object
    // is gone.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pictures.tov"));
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 1;
    Database database;
    sharedDatabase = &database;
    if (database.open(path) != Database::OpenSuccess)
        return 1;
    const QStringList names = {QStringLiteral("IMG_20190712_184512.jpg"), QStringLiteral("Harbour at dusk.jpg"),
                               QStringLiteral("Itinerary Crete 2019 (final version, printed).pdf"),
                               QStringLiteral("IMG_20190713_091533.jpg")};
    DatabaseFixture rows(&database);
    // Ids run from 1, so names[0] is file 1, and sizes rise by 1000 from 2400000: file 2 has
    // 2401000 bytes and file 4 has 2403000. The content matches below repeat these two sizes.
    for (int i = 0; i < names.size(); ++i)
        rows.addFile(DatabaseFixture::File(names[i])
                         .withId(id(i + 1))
                         .withSize(2400000 + i * 1000)
                         .withDates(0, 1562949912)
                         .withLoad(1));
    rows.addTag(QStringLiteral("Holidays"), 1);
    rows.addTag(QStringLiteral("Crete"), 2);
    rows.addTag(QStringLiteral("Family"), 3);
    for (const auto& link : QList<QPair<id, id>>{{1, 1}, {1, 2}, {1, 3}, {3, 1}})
        rows.link(link.first, link.second);

    const QString folder = QStringLiteral("/home/anna/Pictures/Holidays/2019 Crete and Santorini/Day 3 - Chania");
    // Each match pairs a group of new files with the ids of the stored files they resemble. The
    // new ones use ids from 11 up, clear of the stored 1 to 4.
    PresentableDuplicates d;
    d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(11, folder + "/" + names[0], 2412331)},
                               idList{1});
    // Two new files of the same name in different folders form one group against stored file 3,
    // which shows how the box lays out a group with several entries.
    d.nameMatches << qMakePair(QList<PresentableDuplicate>{candidate(12, folder + "/" + names[2], 88231),
                                                           candidate(13, folder + "/copies/" + names[2], 88231)},
                               idList{3});
    const bool few = argc > 2 && QByteArray(argv[2]) == "few";
    // Takes away the group of two just added, leaving the single match with file 1.
    if (few)
        d.nameMatches.removeLast();
    d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(14, folder + "/Harbour at dusk (edited).jpg", 2401000)},
                                  idList{2});
    if (!few) {
    d.contentMatches << qMakePair(QList<PresentableDuplicate>{candidate(15, folder + "/IMG_20190713_091533 copy.jpg", 2403000),
                                                              candidate(16, folder + "/backup/IMG_20190713_091533.jpg", 2403000)},
                                  idList{4});
    // Both sides are new files here, so the second half of the pair is a candidate and not a list
    // of stored ids.
    d.externalContentMatches << qMakePair(QList<PresentableDuplicate>{candidate(17, folder + "/sent/IMG_0042.jpg", 1900000)},
                                          candidate(18, folder + "/IMG_0042.jpg", 1900000));
    }
    int result = 0;
    {
        // The block ends the prompt's life before the database is closed and the shared pointer
        // cleared.
        DuplicatePrompt prompt(d, nullptr, QString());
        prompt.show();
        if (!QTest::qWaitForWindowExposed(&prompt))
            return 1;
        // An exposed window may not have finished painting; the extra 300 ms keep the event loop
        // running so that it can.
        QTest::qWait(300);
        // Window id 0 stands for the whole screen. The suffix of the output path selects the
        // picture format, and a failed save becomes exit code 1.
        result = prompt.screen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
    }
    database.close();
    sharedDatabase = nullptr;
    return result;
}
