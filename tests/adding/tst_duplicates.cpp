/*
 * Runs the code that finds duplicate files against real files in a temporary database, with rows
 * of data giving the inputs and the expected outcome. The broad scenarios add files through a
 * worker, answer its list of duplicates, then compare the stored names, contents, tags and group
 * counts. The narrower tests call the byte comparison and the duplicate manager directly, filling
 * the temporary tables by hand, so those tables have to be set up before rows go in. Settings are
 * shared between tests and are therefore reset before each one.
 */
#include "testmain.h"

#include <QSettings>

#include "adding/checksumahead.h"
#include "adding/contentcomparer.h"
#include "adding/externalfileadder.h"
#include "addingfixture.h"
#include "recordingprompter.h"

using namespace AddingFixture;

namespace {
// Makes both colliding contents 1002 bytes long and alike up to their last two bytes, so size and
// opening bytes cannot tell them apart.
const QByteArray longPrefix(1000, 'X');

// Turns the part of a "name=content" spec after the first "=" into bytes. The number after BIG is
// the seed: BIG1 twice gives equal files, while BIG1 and BIG2 differ at the same size, one byte
// over a block.
QByteArray contentsOf(const QString& spec)
{
    const QString c = spec.section('=', 1);
    // Two contents of equal size and equal checksum but different bytes.
    if (c == "COLLIDE1")
        return longPrefix + "ab";
    // Against "ab" the first byte is one lower and the second 16 higher: 97*16+98 and 96*16+114
    // are both 1650, so a sum that multiplies by 16 per byte comes out equal.
    if (c == "COLLIDE2")
        return longPrefix + "`r";
    // Files of more than one block, all of one size.
    if (c.startsWith("BIG"))
        return patternBytes(maxBlockSize + 1, c.mid(3).toUInt());
    return c.toUtf8();
}
} // namespace

// Duplicate detection: content and name groups, the choice among twins, pending tags.
class TestDuplicates : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;

private slots:
    // Qt Test calls this before each test function and each data row, so switches set by one row
    // do not reach the next.
    void init()
    {
        resetAddingSettings();
    }

    // Each row describes two adds: "existing" goes in first, then "incoming" is added as one
    // folder. The remaining columns are the switches for the second add and what must hold after
    // it.
    void scenarios_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("incoming");
        QTest::addColumn<bool>("nameCheck");
        QTest::addColumn<bool>("management");
        QTest::addColumn<bool>("keepNameMatches");
        QTest::addColumn<QStringList>("expectedNames");
        QTest::addColumn<QString>("groups"); // content/name/external-content
        QTest::addColumn<bool>("existingGetsTag");

        // Both Holiday files hold "A" and nothing is stored yet, so they form one external group.
        // The name with "copy" loses and is dropped, because the test never chooses content
        // matches.
        QTest::newRow("twins inside the add")
            << QStringList() << QStringList{"Holiday.jpg=A", "Holiday copy.jpg=A", "other.txt=B"} << false << true << false
            << QStringList{"Holiday.jpg", "other.txt"} << "0/0/1" << false;
        QTest::newRow("twin of a database file")
            << QStringList{"x.txt=SAME"} << QStringList{"y.txt=SAME", "z.txt=Z"} << false << true << false
            << QStringList{"x.txt", "z.txt"} << "1/0/0" << true;
        // Groups are counted, not files: three incoming twins of one stored file make a single
        // content group, and none of the three is stored.
        QTest::newRow("three twins and a database twin")
            << QStringList{"x.txt=S"} << QStringList{"a.txt=S", "b.txt=S", "c.txt=S"} << false << true << false
            << QStringList{"x.txt"} << "1/0/0" << true;
        QTest::newRow("equal checksum, other bytes, database")
            << QStringList{"x.txt=COLLIDE1"} << QStringList{"y.txt=COLLIDE2"} << false << true << false
            << QStringList{"x.txt", "y.txt"} << "0/0/0" << false;
        QTest::newRow("equal checksum, other bytes, inside the add")
            << QStringList() << QStringList{"p.txt=COLLIDE1", "q.txt=COLLIDE2"} << false << true << false
            << QStringList{"p.txt", "q.txt"} << "0/0/0" << false;
        QTest::newRow("large twins inside the add")
            << QStringList() << QStringList{"Big.bin=BIG1", "Big copy.bin=BIG1", "c.bin=BIG2"} << false << true << false
            << QStringList{"Big.bin", "c.bin"} << "0/0/1" << false;
        QTest::newRow("large twin of a database file")
            << QStringList{"x.bin=BIG1"} << QStringList{"y.bin=BIG1", "z.bin=BIG2"} << false << true << false
            << QStringList{"x.bin", "z.bin"} << "1/0/0" << true;
        QTest::newRow("equal size, other contents")
            << QStringList{"x.txt=AAAA"} << QStringList{"y.txt=BBBB"} << false << true << false
            << QStringList{"x.txt", "y.txt"} << "0/0/0" << false;
        // "one" has 3 bytes and "two!" has 4, so only the names can match. The test then chooses
        // the match, and two files of one name are stored.
        QTest::newRow("name duplicate kept")
            << QStringList{"report.txt=one"} << QStringList{"report.txt=two!"} << true << true << true
            << QStringList{"report.txt", "report.txt"} << "0/1/0" << false;
        QTest::newRow("name duplicate dropped")
            << QStringList{"report.txt=one"} << QStringList{"report.txt=two!"} << true << true << false
            << QStringList{"report.txt"} << "0/1/0" << false;
        QTest::newRow("names not checked")
            << QStringList{"report.txt=one"} << QStringList{"report.txt=two!"} << false << true << false
            << QStringList{"report.txt", "report.txt"} << "0/0/0" << false;
        // Names match only when their case is equal too. The expected list has "Report.txt" first
        // because the sort in the test puts capitals before small letters.
        QTest::newRow("names differing in case")
            << QStringList{"Report.txt=one"} << QStringList{"report.txt=two!"} << true << true << false
            << QStringList{"Report.txt", "report.txt"} << "0/0/0" << false;
        // With management off, equal contents are stored twice, no group is reported and the
        // existing file gets no tag.
        QTest::newRow("duplicate management off")
            << QStringList{"x.txt=S"} << QStringList{"y.txt=S"} << false << false << false
            << QStringList{"x.txt", "y.txt"} << "0/0/0" << false;
    }
    void scenarios()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, incoming);
        QFETCH(bool, nameCheck);
        QFETCH(bool, management);
        QFETCH(bool, keepNameMatches);
        QFETCH(QStringList, expectedNames);
        QFETCH(QString, groups);
        QFETCH(bool, existingGetsTag);

        TestDatabase t;
        QHash<QString, QByteArray> bytesByName;
        QStringList existingPaths;
        // Existing files go to "old" and incoming ones to "incoming/New", so a row may use one
        // name on both sides without overwriting the first file.
        for (const QString& e : existing) {
            existingPaths << t.dir.filePath("old/" + e.section('=', 0, 0));
            QVERIFY(writeFile(existingPaths.last(), contentsOf(e)));
            bytesByName.insert(e.section('=', 0, 0), contentsOf(e));
        }
        QSettings().setValue("PreferencesDialog/autoTagging", true);
        QSettings().setValue("PreferencesDialog/createNodes", false);
        WorkerRun run;
        // Files just written count as settled, so that large files are told apart by their bytes.
        run.worker->setRecentChangeMs(-1);
        if (!existingPaths.isEmpty())
            QVERIFY(run.add(existingPaths));
        // Set only after the first add, so the row's switches govern the second add alone.
        QSettings().setValue("PreferencesDialog/checkForNameDuplicates", nameCheck);
        QSettings().setValue("PreferencesDialog/duplicateManagementEnabled", management);
        // The folder itself is added, and its name is the tag looked for at the end.
        const QString folder = t.dir.filePath("incoming/New");
        for (const QString& e : incoming) {
            QVERIFY(writeFile(folder + "/" + e.section('=', 0, 0), contentsOf(e)));
            bytesByName.insert(e.section('=', 0, 0), contentsOf(e)); // same names only in name rows
        }
        // Answers the list of duplicates during the second add. Only name matches are ever chosen;
        // an empty answer drops all the listed files.
        run.choose = [&](const PresentableDuplicates& d) {
            idList chosen;
            if (keepNameMatches)
                for (const auto& g : d.nameMatches)
                    for (const PresentableDuplicate& p : g.first)
                        chosen << p.id;
            return chosen;
        };
        QVERIFY(run.add({folder}));
        QCOMPARE(run.errors, QStringList());
        const PresentableDuplicates& d = run.lastDuplicates;
        QCOMPARE(QString("%1/%2/%3").arg(d.contentMatches.size()).arg(d.nameMatches.size()).arg(d.externalContentMatches.size()),
                 groups);
        // The query has no ORDER BY, so the names are sorted before they are compared.
        QStringList names = t.strings("SELECT file_name FROM files;");
        names.sort();
        QCOMPARE(names, expectedNames);
        // Every stored file holds the bytes of its source.
        for (id f : t.db->listResults("SELECT file_id FROM files;")) {
            // Skips report.txt because the map keeps one entry per name: the incoming "two!" has
            // replaced "one", so the older file could not be checked.
            const QString name = t.db->getFileName(f);
            if (name == "report.txt")
                continue;
            QVERIFY2(storedContents(t.db, f) == bytesByName.value(name), qPrintable(name));
        }
        // Without existing files, id 1 would belong to an incoming file and say nothing about tags
        // passed to a stored twin.
        if (!existing.isEmpty()) {
            // The existing file is the first one added.
            const bool tagged = t.count("SELECT COUNT(*) FROM file_tag, tags WHERE file_tag.tag_id=tags.tag_id AND "
                                        "tag_name='New' AND file_tag.file_id=1;") > 0;
            QCOMPARE(tagged, existingGetsTag);
        }
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // Files of one size read side by side: a file is told apart once no other shares its
    // bytes so far; files alike to the end, and every file of a group in which one could not
    // be read, stay undecided (the checksums decide them).
    void separation_data()
    {
        QTest::addColumn<QList<qint64>>("differAt"); // per file: the offset of its own byte, -1 for none
        QTest::addColumn<int>("missing"); // the file that is not there, -1 for none
        QTest::addColumn<QList<bool>>("distinct");
        // Must equal the length of the common bytes built in separation(), or "last byte" would no
        // longer be the last.
        const qint64 size = 3000000;
        QTest::newRow("first byte") << QList<qint64>{0, 1} << -1 << QList<bool>{true, true};
        QTest::newRow("last byte") << QList<qint64>{size - 1, -1} << -1 << QList<bool>{true, true};
        QTest::newRow("twins and one other") << QList<qint64>{-1, -1, 1500000} << -1 << QList<bool>{false, false, true};
        // File 3 leaves the group at byte 5 and file 1 at byte 2999999; files 0 and 2 never differ
        // and stay undecided.
        QTest::newRow("three alike until the last") << QList<qint64>{-1, size - 1, -1, 5}
                                                    << -1 << QList<bool>{false, true, false, true};
        // Files 0 and 1 already differ in their first byte, yet the absent third file leaves the
        // whole group undecided.
        QTest::newRow("one missing") << QList<qint64>{0, 1, 2} << 2 << QList<bool>{false, false, false};
        // A file with nothing to compare against is not reported as distinct.
        QTest::newRow("one file") << QList<qint64>{-1} << -1 << QList<bool>{false};
    }
    void separation()
    {
        QFETCH(QList<qint64>, differAt);
        QFETCH(int, missing);
        QFETCH(QList<bool>, distinct);
        QTemporaryDir dir;
        QStringList paths;
        const QByteArray common = patternBytes(3000000, 7);
        for (int i = 0; i < differAt.size(); ++i) {
            paths << dir.filePath(QString("f%1.bin").arg(i));
            QByteArray bytes = common;
            // The XOR value i + 1 is never zero, so the chosen byte surely changes.
            if (differAt[i] >= 0)
                bytes[int(differAt[i])] = char(bytes[int(differAt[i])] ^ (i + 1));
            // The path of the missing file stays in the list, so the comparer is asked for a file
            // it cannot open.
            if (i != missing)
                QVERIFY(writeFile(paths.last(), bytes));
        }
        UnStoppable never;
        // The last argument, -1, lets files written a moment ago count. The results come back in
        // the order of the paths.
        const QVector<ContentComparer::Separation> result = ContentComparer::separate(paths, common.size(), &never, -1);
        QCOMPARE(result.size(), distinct.size());
        for (int i = 0; i < result.size(); ++i) {
            QVERIFY2(result[i].distinct == distinct[i], qPrintable(paths[i]));
            if (result[i].distinct)
                QCOMPARE(result[i].signature.size, qint64(common.size()));
        }
        // Just written files are not trusted unless told to.
        for (const ContentComparer::Separation& s : ContentComparer::separate(paths, common.size(), &never))
            QVERIFY(!s.distinct);
    }

    void chooseOne_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("chosen");
        QTest::newRow("copy loses") << QStringList{"Holiday.jpg", "Holiday copy.jpg"} << 0;
        // "a COPY" has five letters against two in "bb", so it would win on letters alone; it
        // loses because "copy" counts in capitals too.
        QTest::newRow("copy in capitals") << QStringList{"a COPY.txt", "bb.txt"} << 1;
        QTest::newRow("dash space digit") << QStringList{"Holiday - 1.jpg", "Holiday.jpg"} << 1;
        QTest::newRow("fewer letters get the penalty") << QStringList{"abc.txt", "abcd.txt"} << 1;
        QTest::newRow("equal letters: the second") << QStringList{"abc.txt", "xyz.txt"} << 1;
        QTest::newRow("mostly digits") << QStringList{"12345678.jpg", "photo.jpg"} << 1;
    }
    void chooseOne()
    {
        QFETCH(QStringList, names);
        QFETCH(int, chosen);
        TestDatabase t;
        UnStoppable never;
        DuplicateManager manager(t.db, &never, false);
        manager.setupTempTables();
        idList ids;
        for (int i = 0; i < names.size(); ++i) {
            // The rows differ only in id and name, so the choice rests on the name. Ids start at 1
            // because 0 is the answer for an empty list.
            t.db->query(QString("INSERT INTO fileSource_files VALUES (%1, ?, 'p', 'p', 1, 5);").arg(i + 1), true, {names[i]});
            ids << id(i + 1);
        }
        QCOMPARE(manager.chooseOne(ids), ids[chosen]);
        QCOMPARE(manager.chooseOne(idList()), id(0));
        t.db->rollback();
    }

    void pendingTags()
    {
        TestDatabase t;
        UnStoppable never;
        DuplicateManager manager(t.db, &never, false);
        manager.setupTempTables();
        manager.prepareForDuplicateManagement();
        QCOMPARE(DuplicateManager::applyPendingTags(*t.db), idList());
        for (id f : {5, 6})
            QCOMPARE(t.rows().addFile(DatabaseFixture::File(QString("f%1").arg(f)).withId(f).withThumbnail(0)), f);
        QCOMPARE(t.rows().addTag("one", 1), id(1));
        QCOMPARE(t.rows().addTag("two", 2), id(2));
        // File 5 already has tag 1, and the same pair is queued below: applying it must not create
        // a second link.
        t.db->query("INSERT INTO file_tag VALUES (5, 1);");
        t.db->query("INSERT INTO mem_temp_file_tag VALUES (5, 1);");
        t.db->query("INSERT INTO mem_temp_file_tag VALUES (5, 2);");
        t.db->query("INSERT INTO mem_temp_file_tag VALUES (6, 2);");
        // File 9 and tag 3 are not in the database: queued for them, nothing is linked.
        t.db->query("INSERT INTO mem_temp_file_tag VALUES (9, 1);");
        t.db->query("INSERT INTO mem_temp_file_tag VALUES (6, 3);");
        // The result has one id per queued row, in order, including the rows that link nothing.
        // Three links remain: 5 with 1, 5 with 2, and 6 with 2.
        QCOMPARE(DuplicateManager::applyPendingTags(*t.db), (idList{5, 5, 6, 6, 9}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag;"), qint64(3));
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE file_id=6 AND tag_id=2;"), qint64(1));
        // Applied once: the queue is empty afterwards.
        QCOMPARE(t.count("SELECT COUNT(*) FROM mem_temp_file_tag;"), qint64(0));
        QCOMPARE(DuplicateManager::applyPendingTags(*t.db), idList());
        t.db->rollback();
    }

    // Candidates that cannot be read keep "not computed" and group with nothing, not even
    // with each other.
    void unreadableCandidates()
    {
        TestDatabase t;
        UnStoppable never;
        ExternalFileAdder adder(t.db, &never);
        DuplicateManager* manager = adder.duplicateManager();
        manager->setupTempTables();
        // Both rows claim size 10 and have checksum -1, but their paths do not exist.
        t.db->query("INSERT INTO fileSource_files VALUES (1, 'a', '/nonexistent/a', 'a', 10, -1);");
        t.db->query("INSERT INTO fileSource_files VALUES (2, 'b', '/nonexistent/b', 'b', 10, -1);");
        manager->prepareForDuplicateManagement();
        // Matching by size uses the recorded sizes and opens no file, so both unreadable files
        // become candidates.
        const idList sizes = manager->getSizeMatches();
        QCOMPARE(sizes, (idList{1, 2}));
        FileWriter writer(t.db);
        for (id i : sizes)
            writer.updateSourceChecksum(i, &never);
        QCOMPARE(t.count("SELECT COUNT(*) FROM fileSource_files WHERE data_checksum=-1;"), qint64(2));
        // Equal sizes and an equal -1 would look like a pair if -1 were taken for a real checksum.
        // Both files must instead come out as non-duplicates.
        manager->groupContentDuplicates(idList());
        QCOMPARE(manager->getNonDuplicates().size(), 2);
        const DuplicateGroups g = manager->takeDuplicates();
        QVERIFY(g.contentGroups.isEmpty() && g.externalContentGroups.isEmpty());
        t.db->rollback();
    }
};

// The class with Q_OBJECT is defined in this .cpp file, so the moc output has to be included after
// it.
TOVIK_TEST_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
