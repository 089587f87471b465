/*
 * Drives the file loader against a real database and real files on disk, checking records, tag
 * texts, query results and path repairs. One set of 1200 rows is made at the start and shared by
 * the tests; tests that need special rows add them under their own id ranges. Records are read
 * either by a direct static call or by the loading thread, where a query must first deliver its
 * ids and a load of those ids then fills the shared file cache. The cache is emptied before each
 * test, and tests that link tags remove all links and tags again, so the order of tests matters
 * little.
 */
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlQuery>
#include <atomic>
#include <memory>

#include "database/utilities.h"
#include "files/filecache.h"
#include "files/fileloadingthread.h"
#include "filesfixture.h"
#include "queuedsignalspy.h"

namespace {

// Makes a joined tag text comparable without regard to the order of its names, so "red, blue"
// equals "blue, red". An empty text gives an empty set because empty parts are skipped. Repeated
// names collapse in the set, so a caller that cares about repeats must also check the length of
// the text.
QSet<QString> namesOf(const QString& joined)
{
    const QStringList names = joined.split(QStringLiteral(", "), Qt::SkipEmptyParts);
    return QSet<QString>(names.begin(), names.end());
}

// Reads one path column straight from the tables, past the cache and the records, to show what a
// repair really wrote. The column name is put into the statement as text because an identifier
// cannot be bound like a value; callers pass "path" or "rel_path".
QString storedPath(id file, const char* column)
{
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT p.%1 FROM files AS f JOIN file_paths AS p ON p.path_id = f.storage_id "
                       "WHERE f.file_id = ?;")
            .arg(QLatin1String(column)),
        true, {qint64(file)});
    // A marker text instead of an empty string keeps a file without a row apart from a file whose
    // stored path is empty.
    return q.isValid() ? q.value(0).toString() : QStringLiteral("<no row>");
}

} // namespace

// The fixture, the two folders and the id counter live as long as the test object, so what one
// test leaves in them is seen by the next.
class TestFileLoadingThread : public QObject
{
    Q_OBJECT
    FilesFixture fixture;
    QString base; // the folder of the database
    QTemporaryDir beside;
    // Each data row of externalPaths takes the next id. Its 13 rows use 2001 to 2013, above the
    // shared rows 1 to 1200 and below the ranges that start at 2501.
    id nextExternal = 2001;

    // Runs the query and loads every record of its rows; the rows found.
    idList loadAll(FileLoadingThread& loader, const QString& query)
    {
        // Both spies exist before the query starts, so a signal that comes quickly cannot be
        // missed.
        QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
        QueuedSignalSpy finished(&loader, &FileLoadingThread::allFilesLoaded);
        loader.startQuery(query);
        // The comparing macro leaves its function with a plain return when it fails, which a
        // function returning a list does not allow; the void lambda gives it a place to return
        // from. The failure is recorded but this function goes on, hence the check for an empty
        // spy below.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 20000); }();
        if (results.isEmpty())
            return idList();
        const idList rows = results.first().first().value<idList>();
        // Loading is a separate step: the ids from resultsAre are handed back to the loader, and
        // allFilesLoaded marks the end. If that signal does not come within 20 seconds the test is
        // marked as failed, yet the rows are still returned.
        loader.startLoading(rows);
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000); }();
        return rows;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(fixture.open());
        base = QFileInfo(fixture.path).absolutePath();
        // One transaction covers all the rows, since a commit for each of 1200 inserts would be
        // slow.
        QVERIFY(sharedDatabase->beginTransaction());
        for (int i = 1; i <= 1200; ++i) {
            FilesFixture::Row row;
            // The values follow from the id so that later tests can compute them again. Row 7 is
            // "f-7.PDF" with size 7000, added 107, modified 207, load id 2 and description "about
            // 7"; row 6 is a txt file without a description, as 6 is divisible by 3.
            row.name = QString("f-%1.%2").arg(i).arg(i % 2 ? "PDF" : "txt");
            row.size = quint64(i) * 1000;
            row.added = quint32(100 + i);
            row.modified = quint32(200 + i);
            row.loadId = quint64(i % 5);
            row.description = i % 3 ? QString("about %1").arg(i) : QString();
            fixture.addFile(id(i), row);
        }
        QVERIFY(sharedDatabase->commit());
        // A folder beside the database's, reached from it through a symbolic link.
        QVERIFY(QFile::link(QDir(beside.path()).absolutePath(), base + "/through"));
    }

    // Qt Test calls this before each test function and before each of its data rows. Without it,
    // records cached by an earlier test would spoil the checks of FileCache::count() and of what
    // is not cached.
    void init() { FileCache::clear(); }

    void recordsOfIds()
    {
        // More ids than one statement takes, out of order, with ids of no file and repeats.
        idList ids;
        // Descending ids show that the reader does not depend on sorted input.
        for (id file = 1200; file >= 1; --file)
            ids << file;
        // The list now has 1204 entries for 1200 files: 5000 and 9999 have no row and must be left
        // out, and 7 is asked for three times but must come once.
        ids << 5000 << 7 << 7 << 9999;
        const QList<QSharedPointer<File>> records = FileLoadingThread::readRecords(ids, sharedDatabase);
        QHash<id, QSharedPointer<File>> byId;
        for (const QSharedPointer<File>& record : records) {
            // A repeated record has to be caught before the insert, because the hash would
            // silently replace the first one.
            QVERIFY2(!byId.contains(record->id), qPrintable(QString::number(record->id)));
            byId.insert(record->id, record);
        }
        idList expected;
        for (id file = 1; file <= 1200; ++file)
            expected << file;
        // The keys of a hash come in no fixed order, so they are sorted before the comparison.
        idList found = byId.keys();
        std::sort(found.begin(), found.end());
        QCOMPARE(found, expected);
        // Samples from both ends and the middle, odd and even, with and without a description. For
        // 501 the checks expect "f-501.PDF", type ".PDF", kind 1, size 501000, load id 1 and an
        // empty description.
        for (id file : {id(1), id(3), id(500), id(501), id(1200)}) {
            const File* f = byId.value(file).data();
            QCOMPARE(f->name, QString("f-%1.%2").arg(file).arg(file % 2 ? "PDF" : "txt"));
            // The type keeps the dot and the case of the name's ending, while the kind below is 1
            // for "PDF" in capitals too.
            QCOMPARE(f->type, QString(file % 2 ? ".PDF" : ".txt"));
            QCOMPARE(f->kind, file % 2 ? 1 : 0);
            QCOMPARE(f->size, quint64(file) * 1000);
            QCOMPARE(f->added(), File::dateFromSeconds(quint32(100 + file)));
            QCOMPARE(f->modified(), File::dateFromSeconds(quint32(200 + file)));
            QCOMPARE(f->loadId, quint64(file % 5));
            QCOMPARE(f->description, file % 3 ? QString("about %1").arg(file) : QString(""));
            // The number in the code is padded with zeros to six digits: file 7 has "C000007" and
            // file 1200 has "C001200".
            QCOMPARE(f->idCode.toString(), QString("C%1").arg(file, 6, 10, QLatin1Char('0')));
            // These rows are internal files, and the record of an internal file carries no paths.
            QVERIFY(f->absolutePath.isEmpty());
            QVERIFY(f->relativePath.isEmpty());
            QVERIFY(!f->hasThumbnail);
        }
        // With no ids, or with no database at all, the answer is an empty list.
        QVERIFY(FileLoadingThread::readRecords({}, sharedDatabase).isEmpty());
        QVERIFY(FileLoadingThread::readRecords({1}, nullptr).isEmpty());
    }

    void rowsWithNumbersThatAreNoNumbersGiveNoRecord()
    {
        FilesFixture::Row row;
        row.name = "odd.txt";
        fixture.addFile(1301, row);
        fixture.addFile(1302, row);
        // The size column now holds text that cannot be read as a number. Row 1302 differs only in
        // its id and size, so it shows that one bad row is dropped alone and does not end the
        // reading of the others.
        fixture.run("UPDATE files SET file_size = 'many' WHERE file_id = 1301;");
        const QList<QSharedPointer<File>> records = FileLoadingThread::readRecords({1301, 1302}, sharedDatabase);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first()->id, id(1302));
        // The rows are removed so that the shared range keeps its known content.
        fixture.run("DELETE FROM files WHERE file_id IN (1301, 1302);");
    }

    void externalPaths_data()
    {
        // "<db>" is the database's folder, "<beside>" a folder beside it; present is the file
        // on the disk ("" for none). Then the paths the record shows and those stored.
        QTest::addColumn<QString>("absolute");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("shownAbsolute");
        QTest::addColumn<QString>("storedAbsolute");
        QTest::addColumn<QString>("storedRelative");
        // The two paths agree and the file is there, so nothing is rewritten.
        QTest::newRow("both name the file") << "<db>/linked/a.txt"
                                            << "linked/a.txt"
                                            << "<db>/linked/a.txt"
                                            << "<db>/linked/a.txt"
                                            << "<db>/linked/a.txt"
                                            << "linked/a.txt";
        // With no file at either place there is nothing to repair towards, and both stored paths
        // stay as they are.
        QTest::newRow("both name a missing file") << "<db>/linked/b.txt"
                                                  << "linked/b.txt"
                                                  << ""
                                                  << "<db>/linked/b.txt"
                                                  << "<db>/linked/b.txt"
                                                  << "linked/b.txt";
        // Only the relative path, taken from the database's folder, leads to a file. The absolute
        // path is rewritten from it, from old/c.txt to linked/c.txt.
        QTest::newRow("absolute path stale") << "<db>/old/c.txt"
                                             << "linked/c.txt"
                                             << "<db>/linked/c.txt"
                                             << "<db>/linked/c.txt"
                                             << "<db>/linked/c.txt"
                                             << "linked/c.txt";
        // The reverse case: the absolute path finds the file, so the stored relative path is
        // derived anew from it.
        QTest::newRow("relative path stale") << "<db>/moved/d.txt"
                                             << "linked/d.txt"
                                             << "<db>/moved/d.txt"
                                             << "<db>/moved/d.txt"
                                             << "<db>/moved/d.txt"
                                             << "moved/d.txt";
        // Neither path finds a file, so the stored paths stay although they contradict each other.
        // The record shows a relative path that fits the absolute one, not the stored
        // "linked/e.txt".
        QTest::newRow("both stale") << "<db>/old/e.txt"
                                    << "linked/e.txt"
                                    << ""
                                    << "<db>/old/e.txt"
                                    << "<db>/old/e.txt"
                                    << "linked/e.txt";
        // A different spelling of the same place is not stale: "./linked/f.txt" stays in the
        // database as written. The record itself shows the relative path computed from the
        // absolute one.
        QTest::newRow("relative path with a dot part") << "<db>/linked/f.txt"
                                                       << "./linked/f.txt"
                                                       << "<db>/linked/f.txt"
                                                       << "<db>/linked/f.txt"
                                                       << "<db>/linked/f.txt"
                                                       << "./linked/f.txt";
        QTest::newRow("relative path with a doubled slash") << "<db>/linked/i.txt"
                                                           << "linked//i.txt"
                                                           << "<db>/linked/i.txt"
                                                           << "<db>/linked/i.txt"
                                                           << "<db>/linked/i.txt"
                                                           << "linked//i.txt";
        // The relative path climbs one level and goes down into the other folder, which works only
        // while both temporary folders have the same parent.
        QTest::newRow("outside the database's folder") << "<beside>/g.txt"
                                                        << "../<beside>/g.txt"
                                                        << "<beside>/g.txt"
                                                        << "<beside>/g.txt"
                                                        << "<beside>/g.txt"
                                                        << "../<beside>/g.txt";
        // The two paths spell the file differently, through a symbolic link in the folder.
        QTest::newRow("through a linked folder") << "<beside>/j.txt"
                                                 << "through/j.txt"
                                                 << "<beside>/j.txt"
                                                 << "<beside>/j.txt"
                                                 << "<beside>/j.txt"
                                                 << "through/j.txt";
        // With the file missing, comparing the two spellings cannot rely on the file itself, and
        // the stored paths must still be left alone.
        QTest::newRow("through a linked folder, file missing") << "<beside>/k.txt"
                                                               << "through/k.txt"
                                                               << ""
                                                               << "<beside>/k.txt"
                                                               << "<beside>/k.txt"
                                                               << "through/k.txt";
        // The repaired absolute path is the database's folder plus the relative path as written.
        // It goes through the link and is not resolved to the folder the link points to.
        QTest::newRow("through a linked folder, absolute path stale") << "/nowhere/l.txt"
                                                                      << "through/l.txt"
                                                                      << "<beside>/l.txt"
                                                                      << "<db>/through/l.txt"
                                                                      << "<db>/through/l.txt"
                                                                      << "through/l.txt";
        // Nothing is repaired here, so the ".." inside the absolute path is kept and not cleaned
        // away.
        QTest::newRow("in the folder above, file missing") << "<db>/../m.txt"
                                                           << "../m.txt"
                                                           << ""
                                                           << "<db>/../m.txt"
                                                           << "<db>/../m.txt"
                                                           << "../m.txt";
        // When an absolute path is built from a relative one with "..", that part is resolved: the
        // expected result names the other folder directly.
        QTest::newRow("outside, absolute path stale") << "/nowhere/h.txt"
                                                       << "../<beside>/h.txt"
                                                       << "<beside>/h.txt"
                                                       << "<beside>/h.txt"
                                                       << "<beside>/h.txt"
                                                       << "../<beside>/h.txt";
    }
    void externalPaths()
    {
        QFETCH(QString, absolute);
        QFETCH(QString, relative);
        QFETCH(QString, present);
        QFETCH(QString, shownAbsolute);
        QFETCH(QString, storedAbsolute);
        QFETCH(QString, storedRelative);
        const QString besidePath = QDir(beside.path()).absolutePath();
        // Fills in the placeholders. At the start of a text "<beside>" stands for the full path,
        // elsewhere for the folder's name alone: with a folder /tmp/B, "<beside>/g.txt" becomes
        // "/tmp/B/g.txt" and "../<beside>/g.txt" becomes "../B/g.txt".
        auto path = [&](QString text) {
            text.replace("<db>", base);
            if (text.startsWith("<beside>"))
                return text.replace("<beside>", besidePath);
            return text.replace("<beside>", QFileInfo(besidePath).fileName());
        };
        // Opening the file for writing creates it empty, which is enough as only its presence
        // counts. Its folder has to exist first, because QFile does not create folders.
        if (!present.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(path(present)).absolutePath()));
            QFile file(path(present));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const id file = nextExternal++;
        FilesFixture::Row row;
        row.internal = false;
        row.name = QFileInfo(absolute).fileName();
        row.absolutePath = path(absolute);
        row.relativePath = path(relative);
        fixture.addFile(file, row);

        // Reading the record is also what repairs its stored paths, so the stored columns are
        // compared only after this call.
        const QList<QSharedPointer<File>> records = FileLoadingThread::readRecords({file}, sharedDatabase);
        QCOMPARE(records.size(), 1);
        const File* record = records.first().data();
        QCOMPARE(record->absolutePath.toString(), path(shownAbsolute));
        // The shown relative path is always that of the shown absolute path.
        QCOMPARE(record->relativePath.toString(), toDatabaseRelativePath(path(shownAbsolute)));
        // Both columns are checked, since a repair may touch just one of them: a stale absolute
        // path changes "path" and leaves "rel_path" as it was.
        QCOMPARE(storedPath(file, "path"), path(storedAbsolute));
        QCOMPARE(storedPath(file, "rel_path"), path(storedRelative));
    }

    void rowsOfOneReadKeepTheirOwnTexts_data()
    {
        QTest::addColumn<bool>("throughTheThread");
        QTest::addColumn<int>("firstId");
        // The two runs use separate ids, 2501 to 2507 and 2601 to 2607.
        QTest::newRow("records read by a call") << false << 2501;
        QTest::newRow("records loaded by the thread") << true << 2601;
    }
    // Records made from the rows of one statement, whose texts differ from row to row in
    // length, kind and folder, with a row whose paths are repaired among them: each record
    // keeps exactly its own row's texts.
    void rowsOfOneReadKeepTheirOwnTexts()
    {
        QFETCH(bool, throughTheThread);
        QFETCH(int, firstId);
        const QString besidePath = QDir(beside.path()).absolutePath();
        struct Case {
            QString name;
            QString idCode;
            QString absolute; // empty: an internal file
            QString relative;
            QString present;  // where the file is on the disk
            QString shown;    // the absolute path the record shows
        };
        // The first id goes into folder names and codes, so a file that one run creates on the
        // disk cannot make a stale path of the other run look valid.
        const QString tag = QString::number(firstId);
        // Long and short texts alternate, and an internal file without paths stands in the middle,
        // so a text carried over from the row before would show. Accented letters take two bytes
        // in UTF-8 but one QChar, so a mix-up of byte and character lengths would show as well.
        const QList<Case> cases = {
            {"alpha.txt", "LONG-CODE-" + tag, base + "/many" + tag + "/one/alpha.txt", "many" + tag + "/one/alpha.txt",
             base + "/many" + tag + "/one/alpha.txt", base + "/many" + tag + "/one/alpha.txt"},
            {QString::fromUtf8("\xc3\xa9t\xc3\xa9 b\xc3\xaata.txt"), "b" + tag,
             base + "/many" + tag + QString::fromUtf8("/d\xc3\xa9ux/\xc3\xa9t\xc3\xa9 b\xc3\xaata.txt"),
             "many" + tag + QString::fromUtf8("/d\xc3\xa9ux/\xc3\xa9t\xc3\xa9 b\xc3\xaata.txt"),
             base + "/many" + tag + QString::fromUtf8("/d\xc3\xa9ux/\xc3\xa9t\xc3\xa9 b\xc3\xaata.txt"),
             base + "/many" + tag + QString::fromUtf8("/d\xc3\xa9ux/\xc3\xa9t\xc3\xa9 b\xc3\xaata.txt")},
            {"inside.pdf", "", QString(), QString(), QString(), QString()},
            // The absolute path is stale: it is repaired to where the relative path leads.
            {"gamma.txt", "ANOTHER-LONG-" + tag, base + "/old" + tag + "/gamma.txt", "many" + tag + "/one/gamma.txt",
             base + "/many" + tag + "/one/gamma.txt", base + "/many" + tag + "/one/gamma.txt"},
            {"d.txt", "d" + tag, base + "/many" + tag + "/one/d.txt", "many" + tag + "/one/d.txt",
             base + "/many" + tag + "/one/d.txt", base + "/many" + tag + "/one/d.txt"},
            {"eps" + tag + ".txt", "e" + tag, besidePath + "/eps" + tag + ".txt",
             "../" + QFileInfo(besidePath).fileName() + "/eps" + tag + ".txt", besidePath + "/eps" + tag + ".txt",
             besidePath + "/eps" + tag + ".txt"},
            {"z" + tag + ".txt", "LAST-LONG-" + tag, besidePath + "/z" + tag + ".txt",
             "../" + QFileInfo(besidePath).fileName() + "/z" + tag + ".txt", besidePath + "/z" + tag + ".txt",
             besidePath + "/z" + tag + ".txt"},
        };
        idList ids;
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            const id file = id(firstId + i);
            if (!c.present.isEmpty()) {
                QVERIFY(QDir().mkpath(QFileInfo(c.present).absolutePath()));
                QFile onDisk(c.present);
                QVERIFY(onDisk.open(QIODevice::WriteOnly));
            }
            FilesFixture::Row row;
            row.name = c.name;
            // An internal file is marked in the cases by its empty absolute path; no separate flag
            // is kept.
            row.internal = c.absolute.isEmpty();
            row.absolutePath = c.absolute;
            row.relativePath = c.relative;
            fixture.addFile(file, row);
            // The code is set afterwards by an update, since the row description is filled here
            // with the name and the paths only.
            fixture.run("UPDATE files SET id_code = ? WHERE file_id = ?;", {c.idCode, qint64(file)});
            ids << file;
        }

        QHash<id, QSharedPointer<File>> byId;
        if (throughTheThread) {
            // The loader ends with this block, before the comparisons; the shared pointers in byId
            // keep the records alive.
            FileLoadingThread loader;
            // The ids are consecutive and the range takes in both ends, so the query must find
            // exactly this list.
            QCOMPARE(loadAll(loader, FilesFixture::rangeQuery(ids.first(), ids.last())), ids);
            for (id file : ids)
                byId.insert(file, FileCache::sharedFileAt(file));
        } else {
            const QList<QSharedPointer<File>> records = FileLoadingThread::readRecords(ids, sharedDatabase);
            // The equal size, together with the lookup of each id below, leaves no room for a
            // missing or a repeated record.
            QCOMPARE(records.size(), ids.size());
            for (const QSharedPointer<File>& record : records) {
                QVERIFY(record);
                byId.insert(record->id, record);
            }
        }
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            const id file = ids.at(i);
            const File* record = byId.value(file).data();
            QVERIFY2(record, qPrintable(QString::number(file)));
            QCOMPARE(record->id, file);
            QCOMPARE(record->name, c.name);
            QCOMPARE(record->idCode.toString(), c.idCode);
            // No record may have a null code, whereas the absolute path below is null exactly for
            // the internal file.
            QVERIFY(!record->idCode.isNull());
            QCOMPARE(record->absolutePath.toString(), c.shown);
            QCOMPARE(record->relativePath.toString(), c.shown.isEmpty() ? QString() : toDatabaseRelativePath(c.shown));
            QCOMPARE(record->absolutePath.isNull(), c.absolute.isEmpty());
            // For the stale case this shows that the repair reached the database and not only the
            // record; for the others, that the stored path was left alone.
            if (!c.absolute.isEmpty())
                QCOMPARE(storedPath(file, "path"), c.shown);
        }
        fixture.run(QStringLiteral("DELETE FROM files WHERE file_id >= %1 AND file_id <= %2;").arg(ids.first()).arg(ids.last()));
    }

    void everyRowGetsItsTagNames()
    {
        // The first argument of a link is the file, the second the tag. File 1 gets red and blue,
        // file 2 blue and green, and file 1199 green alone.
        fixture.addTag(1, "red");
        fixture.addTag(2, "blue");
        fixture.addTag(3, "green");
        fixture.link(1, 1);
        fixture.link(1, 2);
        fixture.link(2, 2);
        fixture.link(2, 3);
        // A link to a tag that is gone shows nothing.
        fixture.link(3, 77);
        fixture.link(1199, 3);
        // Tags of any id, however large.
        const id farTag = id(1) << 40;
        // The id is 2 to the power of 40, or 1099511627776, which does not fit in 32 bits. The 1
        // is made an id before the shift, because shifting a plain int that far is undefined.
        fixture.addTag(farTag, "far");
        fixture.addTag(1 << 20, "edge");
        fixture.link(1198, farTag);
        fixture.link(1197, 1 << 20);

        FileLoadingThread loader;
        const idList rows = loadAll(loader, FilesFixture::rangeQuery(1, 1200));
        QCOMPARE(rows.size(), 1200);
        QCOMPARE(FileCache::count(), 1200);
        QString text;
        // The return value says whether the file's tags are loaded, the text says what they are. A
        // loaded file without tags, such as 600, gives true and an empty text; 5000, which was not
        // loaded, gives false.
        QVERIFY(loader.tagText(1, &text));
        QCOMPARE(namesOf(text), (QSet<QString>{"red", "blue"}));
        // The set comparison would hide a name listed twice, so the length is compared as well:
        // "red, blue" has 9 characters in either order.
        QCOMPARE(text.size(), QString("red, blue").size());
        QVERIFY(loader.tagText(2, &text));
        QCOMPARE(namesOf(text), (QSet<QString>{"blue", "green"}));
        QVERIFY(loader.tagText(3, &text));
        QCOMPARE(text, QString(""));
        QVERIFY(loader.tagText(1199, &text));
        QCOMPARE(text, QString("green"));
        QVERIFY(loader.tagText(600, &text));
        QCOMPARE(text, QString(""));
        QVERIFY(!loader.tagText(5000, &text));
        QVERIFY(loader.tagText(1198, &text));
        QCOMPARE(text, QString("far"));
        QVERIFY(loader.tagText(1197, &text));
        QCOMPARE(text, QString("edge"));

        // The static reading gives the same texts.
        const QHash<id, QString> texts = FileLoadingThread::readTagTexts({1, 3, 600, 5000}, sharedDatabase);
        // Unlike tagText(), this reading has an entry for each id asked for, even for 5000, which
        // has no file. The count matters because value() on a missing key would also give an empty
        // text.
        QCOMPARE(texts.size(), 4);
        QCOMPARE(namesOf(texts.value(1)), (QSet<QString>{"red", "blue"}));
        QCOMPARE(texts.value(3), QString(""));
        QCOMPARE(texts.value(5000), QString(""));

        // A file whose links changed is read again when a view asks for it; a renamed tag
        // is shown under its new name once the names are forgotten.
        fixture.link(600, 1);
        fixture.run("UPDATE tags SET tag_name = 'crimson' WHERE tag_id = 1;");
        // The new name is in the database by now, but the loader still answers with the text it
        // holds.
        QVERIFY(loader.tagText(1, &text));
        QCOMPARE(namesOf(text), (QSet<QString>{"red", "blue"}));
        // Only file 600 loses its text; file 1 keeps its own.
        loader.invalidate({600});
        QVERIFY(!loader.tagText(600, &text));
        QVERIFY(loader.tagText(1, &text));
        // This drops the texts of the files along with the names, so both files have to be
        // requested again below.
        loader.forgetAllTags();
        QVERIFY(!loader.tagText(1, &text));
        QueuedSignalSpy loaded(&loader, &FileLoadingThread::filesLoaded);
        loader.request(600, true);
        loader.request(1, true);
        // The requests are answered later by the thread, so the test polls. A null text pointer is
        // accepted when only the answer matters.
        QTRY_VERIFY(loader.tagText(600, nullptr) && loader.tagText(1, nullptr));
        QVERIFY(loader.tagText(600, &text));
        // This text takes in both changes, the new link of file 600 and the new name of tag 1.
        QCOMPARE(text, QString("crimson"));
        QVERIFY(loader.tagText(1, &text));
        QCOMPARE(namesOf(text), (QSet<QString>{"crimson", "blue"}));
        QTRY_VERIFY(!loaded.isEmpty());
        // Later tests count on a start without links and tags, and some add tags of their own.
        fixture.run("DELETE FROM file_tag;");
        fixture.run("DELETE FROM tags;");
    }

    void tagsOfAnEndedRunAreDropped()
    {
        fixture.addTag(4, "late");
        fixture.link(10, 4);
        FileLoadingThread loader;
        loadAll(loader, FilesFixture::rangeQuery(1, 20));
        QString text;
        QVERIFY(loader.tagText(10, &text));
        QCOMPARE(text, QString("late"));
        // A new query forgets what the last one loaded.
        QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
        loader.startQuery(FilesFixture::rangeQuery(30, 40));
        // Checked at once, before the new query has delivered anything: the old texts are dropped
        // by the call to startQuery() itself.
        QVERIFY(!loader.tagText(10, nullptr));
        QTRY_COMPARE(results.count(), 1);
        // File 10 lies outside 30 to 40, and nothing of the ended run may bring its text back once
        // the new results are in.
        QVERIFY(!loader.tagText(10, nullptr));
        loader.sendStop();
        fixture.run("DELETE FROM file_tag;");
        fixture.run("DELETE FROM tags;");
    }

    void idsOfQueries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<idList>("expected");
        QTest::newRow("ascending") << FilesFixture::rangeQuery(5, 9) << QVariantList() << idList{5, 6, 7, 8, 9};
        // The order of the query is kept; the ids are not sorted.
        QTest::newRow("descending") << "SELECT * FROM files AS t0 WHERE t0.file_id BETWEEN 5 AND 8 "
                                       "ORDER BY t0.file_id DESC;"
                                    << QVariantList() << idList{8, 7, 6, 5};
        // The query itself yields 5, 6, 7, 6, 7, 8. A repeated file keeps its first place and its
        // later ones are dropped, which gives 5, 6, 7, 8.
        QTest::newRow("compound, a file twice")
            << "SELECT * FROM files AS t0 WHERE t0.file_id BETWEEN 5 AND 7 UNION ALL "
               "SELECT * FROM files AS t0 WHERE t0.file_id BETWEEN 6 AND 8;"
            << QVariantList() << idList{5, 6, 7, 8};
        // Joining with two rows doubles each file to 5, 5, 6, 6. Here the repeats stand next to
        // each other, unlike in the case above.
        QTest::newRow("repeats in ascending order")
            << "SELECT * FROM files AS t0, (SELECT 1 UNION ALL SELECT 2) WHERE t0.file_id BETWEEN 5 AND 6 "
               "ORDER BY t0.file_id;"
            << QVariantList() << idList{5, 6};
        // The values fill the question marks in order: the name finds file 7 and the number finds
        // file 3.
        QTest::newRow("bound values") << "SELECT * FROM files AS t0 WHERE t0.file_name = ? OR t0.file_id = ?;"
                                      << QVariantList{QString("f-7.PDF"), qlonglong(3)} << idList{3, 7};
        // A query without rows must still send its signal, with an empty list, or a waiting
        // receiver would hang.
        QTest::newRow("no row") << "SELECT * FROM files AS t0 WHERE t0.file_id > 1000000;" << QVariantList()
                                << idList();
    }
    void idsOfQueries()
    {
        QFETCH(QString, query);
        QFETCH(QVariantList, values);
        QFETCH(idList, expected);
        FileLoadingThread loader;
        QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
        loader.startQuery(query, values);
        QTRY_COMPARE(results.count(), 1);
        QCOMPARE(results.first().first().value<idList>(), expected);
    }

    void scanAndProbeLoadTheWantedRows_data()
    {
        QTest::addColumn<idList>("ids");
        QTest::addColumn<bool>("scan");
        idList dense;
        idList sparse;
        idList unordered;
        // The lists hold 1029 ids with every seventh left out, 24 ids from 3 to 1153 in steps of
        // 50, and 800 ids that run downwards because each is put in front.
        for (id file = 1; file <= 1200; ++file) {
            if (file % 7 != 0)
                dense << file;
            if (file % 50 == 3)
                sparse << file;
            if (file % 3 != 0)
                unordered.prepend(file);
        }
        QTest::newRow("most rows, ascending: one scan") << dense << true;
        QTest::newRow("few rows: probes") << sparse << false;
        // Sorted for the scan as a whole; each chunk is then ascending.
        QTest::newRow("most rows, descending") << unordered << false;
    }
    void scanAndProbeLoadTheWantedRows()
    {
        QFETCH(idList, ids);
        QFETCH(bool, scan);
        // Checks the choice itself, which depends on the ids alone; the rest of the test shows
        // that either way of reading gives the same outcome.
        QCOMPARE(FileLoadingThread::scanSuits(ids), scan);
        fixture.run("DELETE FROM file_tag;");
        fixture.run("DELETE FROM tags;");
        fixture.addTag(5, "five");
        fixture.addTag(6, "six");
        // Odd files get "five" and even files "six", so tags given to a neighbouring row would be
        // noticed.
        for (id file = 1; file <= 1200; ++file)
            fixture.link(file, file % 2 ? 5 : 6);

        FileLoadingThread loader;
        QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
        QueuedSignalSpy loaded(&loader, &FileLoadingThread::filesLoaded);
        QueuedSignalSpy finished(&loader, &FileLoadingThread::allFilesLoaded);
        // The query finds all 1200 rows but only some are then loaded, so the loader must follow
        // the list it is given and not the result of the query.
        loader.startQuery(FilesFixture::rangeQuery(1, 1200));
        QTRY_COMPARE(results.count(), 1);
        loader.startLoading(ids);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);

        // Exactly the wanted rows are cached and announced, each with its tags; the rows
        // that a scan passes over are not.
        QSet<id> announced;
        // The ids arrive in several signals, each with a list as its first argument, and are
        // gathered into one set. qAsConst keeps the loop from detaching the spy's list.
        for (const QList<QVariant>& signal : qAsConst(loaded))
            for (id file : signal.first().value<idList>())
                announced.insert(file);
        QCOMPARE(announced, QSet<id>(ids.begin(), ids.end()));
        QCOMPARE(FileCache::count(), ids.size());
        // All 1200 ids are visited, not just the wanted ones, to prove that the others are neither
        // cached nor given tags.
        for (id file = 1; file <= 1200; ++file) {
            const bool wanted = ids.contains(file);
            QCOMPARE(FileCache::contains(file), wanted);
            QString text;
            QCOMPARE(loader.tagText(file, &text), wanted);
            if (wanted) {
                QCOMPARE(FileCache::sharedFileAt(file)->name, QString("f-%1.%2").arg(file).arg(file % 2 ? "PDF" : "txt"));
                QCOMPARE(text, QString(file % 2 ? "five" : "six"));
            }
        }
        fixture.run("DELETE FROM file_tag;");
        fixture.run("DELETE FROM tags;");
    }

    // Stale paths are repaired one file at a time, each in a short write of its own; a stop
    // ends the repairs between two files and while another connection holds the write lock
    // that a repair waits for. Records that waited for a repair are then left out, and what
    // was left unrepaired is repaired by a later read.
    void pathRepairsStopWhenAsked_data()
    {
        QTest::addColumn<bool>("lockHeld");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("stopAtAsk"); // the stop is asked for this many times, then given
        // With 30 files and a limit of 5, the first five questions are answered with no and the
        // sixth and later ones with yes.
        QTest::newRow("between two repairs") << false << 30 << 5;
        QTest::newRow("while another connection writes") << true << 3 << 3;
    }
    void pathRepairsStopWhenAsked()
    {
        QFETCH(bool, lockHeld);
        QFETCH(int, files);
        QFETCH(int, stopAtAsk);
        // Each data row has its own ids and folders, from 9001 and from 9101, so files repaired in
        // one run do not count in the other.
        const id first = lockHeld ? 9101 : 9001;
        const QString tag = QString::number(first);
        idList ids;
        for (int i = 0; i < files; ++i) {
            const id file = first + id(i);
            const QString relative = "moved" + tag + QString("/r%1.txt").arg(i);
            QVERIFY(QDir().mkpath(base + "/moved" + tag));
            QFile onDisk(base + "/" + relative);
            QVERIFY(onDisk.open(QIODevice::WriteOnly));
            FilesFixture::Row row;
            row.name = QString("r%1.txt").arg(i);
            row.internal = false;
            // The "gone" folder is never created while the relative path leads to a file that
            // exists, so each of these rows needs a repair.
            row.absolutePath = base + "/gone" + tag + QString("/r%1.txt").arg(i);
            row.relativePath = relative;
            fixture.addFile(file, row);
            ids << file;
        }
        // Counts the rows whose stored path now points into the "moved" folder, as read from the
        // database and not from the records.
        auto repaired = [&] {
            int n = 0;
            for (int i = 0; i < files; ++i)
                n += storedPath(ids.at(i), "path") == base + "/moved" + tag + QString("/r%1.txt").arg(i) ? 1 : 0;
            return n;
        };

        std::unique_ptr<Database> other;
        if (lockHeld) {
            // A connection of its own is needed: a write transaction on the shared one would not
            // keep that same connection waiting.
            other.reset(new Database(DBSpecifier(fixture.path), true));
            QElapsedTimer waited;
            waited.start();
            // The lock has to be held before the read starts, otherwise the repairs would simply
            // go through.
            QCOMPARE(other->beginWriteTransaction([&] { return waited.elapsed() > 10000; }, {}),
                     Database::WriteStart::Began);
        }
        int asked = 0;
        const QList<QSharedPointer<File>> records =
            FileLoadingThread::readRecords(ids, sharedDatabase, [&] { return ++asked > stopAtAsk; });
        // Gives the lock back before the last read of this test, which has to write.
        if (other)
            QVERIFY(other->rollback());
        // The count is taken now, because the second read below repairs the remaining rows.
        const int done = repaired();
        QVERIFY2(done < files, qPrintable(QString::number(done)));
        if (lockHeld)
            QCOMPARE(done, 0);
        // Only whole records, each with its repaired path.
        QCOMPARE(records.size(), done);
        for (const QSharedPointer<File>& record : records) {
            QVERIFY(record);
            QCOMPARE(record->absolutePath.toString(), storedPath(record->id, "path"));
        }
        // A read without a stop repairs the rest.
        QCOMPARE(FileLoadingThread::readRecords(ids, sharedDatabase).size(), files);
        // The rows that the stop left behind were not marked in some way that would keep a later
        // read from repairing them.
        QCOMPARE(repaired(), files);
        fixture.run(QStringLiteral("DELETE FROM files WHERE file_id >= %1 AND file_id <= %2;").arg(ids.first()).arg(ids.last()));
    }

    // While another connection (another program, its question open) holds the write lock
    // for long, the rows do not wait for their records without end: the records come with
    // their stored paths, unrepaired, and a later load, once the lock is free, repairs the
    // paths and shows the repaired ones.
    void pathRepairsGiveWayToALongWrite()
    {
        const id first = 9201;
        const int files = 3;
        const QString tag = QString::number(first);
        idList ids;
        for (int i = 0; i < files; ++i) {
            const id file = first + id(i);
            const QString relative = "moved" + tag + QString("/r%1.txt").arg(i);
            QVERIFY(QDir().mkpath(base + "/moved" + tag));
            QFile onDisk(base + "/" + relative);
            QVERIFY(onDisk.open(QIODevice::WriteOnly));
            FilesFixture::Row row;
            row.name = QString("r%1.txt").arg(i);
            row.internal = false;
            row.absolutePath = base + "/gone" + tag + QString("/r%1.txt").arg(i);
            row.relativePath = relative;
            fixture.addFile(file, row);
            ids << file;
        }
        // The two places a path can name: as stored at first, where no file is, and where the file
        // really lies.
        auto stalePath = [&](int i) { return base + "/gone" + tag + QString("/r%1.txt").arg(i); };
        auto movedPath = [&](int i) { return base + "/moved" + tag + QString("/r%1.txt").arg(i); };

        // The lock is kept over both the direct read and the load by the thread, and given back
        // only before the last load.
        std::unique_ptr<Database> other(new Database(DBSpecifier(fixture.path), true));
        QElapsedTimer held;
        held.start();
        QCOMPARE(other->beginWriteTransaction([&] { return held.elapsed() > 10000; }, {}), Database::WriteStart::Began);

        // A read that may be stopped (as the loading thread's are) and is not: its records
        // come all the same, with the paths as stored, and are named as unrepaired.
        idList unrepaired;
        // The stop turns to yes only after 30 seconds. The read has to give up waiting for the
        // lock well before that, or records would be missing from the result.
        QElapsedTimer longest;
        longest.start();
        const QList<QSharedPointer<File>> records = FileLoadingThread::readRecords(
            ids, sharedDatabase, [&] { return longest.elapsed() > 30000; }, &unrepaired);
        QCOMPARE(records.size(), files);
        // The unrepaired ids are listed in the order they were asked for, and here that is all of
        // them.
        QCOMPARE(unrepaired, ids);
        for (int i = 0; i < files; ++i) {
            QCOMPARE(records.at(i)->id, ids.at(i));
            QCOMPARE(records.at(i)->absolutePath.toString(), stalePath(i));
        }

        // The loading thread shows the rows' records with their stored paths.
        FileLoadingThread loader;
        // loadAll() waits 20 seconds at most for the end of the load, so the thread too must stop
        // waiting for the lock while it is still held.
        QCOMPARE(loadAll(loader, FilesFixture::rangeQuery(ids.first(), ids.last())), ids);
        for (int i = 0; i < files; ++i) {
            QVERIFY(FileCache::contains(ids.at(i)));
            QCOMPARE(FileCache::sharedFileAt(ids.at(i))->absolutePath.toString(), stalePath(i));
            // Reading is possible during the other connection's write; this shows that nothing was
            // changed meanwhile.
            QCOMPARE(storedPath(ids.at(i), "path"), stalePath(i));
        }

        // The lock is free: the next load of the rows repairs them, and the records shown
        // take the repaired paths.
        QVERIFY(other->rollback());
        // The same loader is used again and the cache still holds the records with stale paths, so
        // the second load must replace or update them and not just find them there.
        QCOMPARE(loadAll(loader, FilesFixture::rangeQuery(ids.first(), ids.last())), ids);
        for (int i = 0; i < files; ++i) {
            QCOMPARE(storedPath(ids.at(i), "path"), movedPath(i));
            QCOMPARE(FileCache::sharedFileAt(ids.at(i))->absolutePath.toString(), movedPath(i));
        }
        fixture.run(QStringLiteral("DELETE FROM files WHERE file_id >= %1 AND file_id <= %2;").arg(ids.first()).arg(ids.last()));
    }

    // Rows of more than one chunk, in their own range of ids.
    void addChunkRows(id first, id last)
    {
        // A helper that stands among the private slots; Qt Test runs only slots without
        // parameters, so it is not taken for a test. A failed check here leaves only the helper,
        // and the calling test goes on.
        QVERIFY(sharedDatabase->beginTransaction());
        for (id file = first; file <= last; ++file) {
            FilesFixture::Row row;
            row.name = QString("g-%1.txt").arg(file);
            fixture.addFile(file, row);
        }
        QVERIFY(sharedDatabase->commit());
    }

    void aWriteCommittedDuringALoadIsSeenByTheNextChunk()
    {
        const id first = 3001;
        // This makes one chunk and 500 rows more, so the last row is never in the first chunk.
        const id last = first + FileLoadingThread::chunkSize + 499;
        addChunkRows(first, last);
        FileLoadingThread loader;
        // Written while the load goes on, by another connection, between two chunks.
        int batches = 0;
        connect(&loader, &FileLoadingThread::filesLoaded, &loader,
                [&](const idList&, int, bool asked) {
                    // Only batches of the running load are counted, not those asked for singly.
                    // The first one triggers the update of the last row, which is still to be
                    // read.
                    if (!asked && ++batches == 1)
                        sharedDatabase->query(
                            QStringLiteral("UPDATE files SET file_name = 'renamed.txt' WHERE file_id = %1;").arg(last), true);
                },
                Qt::DirectConnection);
        const idList rows = loadAll(loader, FilesFixture::rangeQuery(first, last));
        QCOMPARE(rows.size(), int(last - first + 1));
        // With a single batch the update would have come after all reading, and the next checks
        // would prove nothing.
        QVERIFY(batches >= 2);
        QVERIFY(FileCache::contains(last));
        // The new name shows that the later chunk was read from the current state of the database
        // and not from one fixed when the load began.
        QCOMPARE(FileCache::sharedFileAt(last)->name, QString("renamed.txt"));
        fixture.run(QStringLiteral("DELETE FROM files WHERE file_id >= %1;").arg(first));
    }

    void aLoadStoppedBetweenChunksCachesNoMore()
    {
        const id first = 6001;
        // Exactly two chunks, so that the stop falls between them.
        const id last = first + 2 * FileLoadingThread::chunkSize - 1;
        addChunkRows(first, last);
        FileLoadingThread loader;
        QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
        QueuedSignalSpy finished(&loader, &FileLoadingThread::allFilesLoaded);
        // Atomic because the directly connected slot writes it in the thread that sends the signal
        // while the test polls it in its own. The value -1 means that no batch has come yet, and
        // run numbers are taken to be 0 or more.
        std::atomic_int stoppedRun{-1};
        // A direct connection stops the load from within the signal, before the second chunk can
        // begin. A queued one would leave the thread free to go on.
        connect(&loader, &FileLoadingThread::filesLoaded, &loader,
                [&](const idList&, int run, bool) {
                    if (stoppedRun < 0) {
                        stoppedRun = run;
                        loader.sendStop();
                    }
                },
                Qt::DirectConnection);
        loader.startQuery(FilesFixture::rangeQuery(first, last));
        QTRY_COMPARE(results.count(), 1);
        const idList rows = results.first().first().value<idList>();
        QCOMPARE(rows.size(), 2 * FileLoadingThread::chunkSize);
        loader.startLoading(rows);
        QTRY_VERIFY(stoppedRun >= 0);
        // Once the thread has ended, nothing more can be cached or sent, so the checks that
        // something did not happen are final.
        QVERIFY(loader.wait(20000));
        // The stop also moves the loader to another run number, by which late signals of the
        // stopped run can be told apart.
        QVERIFY(loader.currentRun() != stoppedRun);
        finished.takeDelivered();
        // A stopped load must not report its end, since a receiver would take the rows as fully
        // loaded.
        QVERIFY(finished.isEmpty());
        QVERIFY(!loader.isLoadingAll());
        // The first chunk was cached before the stop; nothing of the second.
        for (id file = first; file < first + FileLoadingThread::chunkSize; ++file)
            QVERIFY(FileCache::contains(file));
        // One id of the second chunk in the cache would mean that the stop came into effect too
        // late.
        for (id file = first + FileLoadingThread::chunkSize; file <= last; ++file)
            QVERIFY2(!FileCache::contains(file), qPrintable(QString::number(file)));
        fixture.run(QStringLiteral("DELETE FROM files WHERE file_id >= %1;").arg(first));
    }
};

// The class with Q_OBJECT stands in a source file, so its moc code is included at the end, where
// the class is complete.
TOVIK_TEST_MAIN(TestFileLoadingThread)
#include "tst_fileloadingthread.moc"
