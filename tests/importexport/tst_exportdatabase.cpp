// Exports into a new local database or a shell database, from a local database and from the
// PostgreSQL server: what the new file holds, that its files extract byte-identical, and that a
// stop or a failure leaves the target as it was.

#include <QBuffer>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

#include "../fileops/fileopsfixture.h"
#include "adding/stoppedexception.h"
#include "database/blobreader.h"
#include "database/database.h"
#include "fileops/fileextractor.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworker.h"
#include "importexport/exportworkerholder.h"
#include "pgtestdatabase.h"
#include "testmain.h"

using namespace FileopsFixture;

namespace {

// The tests share one pattern: build a sample source with fixed ids, describe an export in an
// ExportInfo, run it through exportTo() and inspect the file that appears in the output folder.
// Tables are read back with plain SQL on a separate read-only connection, while file contents go
// through the program's own extractor and are compared with the bytes remembered in contents.
// init() rebuilds the source and empties the output folder before each test and data row, so
// expected ids and counts can be written as literals. The atomic flag stopped is handed to each
// export by pointer, so a test sets it beforehand to provoke a stop and clears it to export again.
const qint64 blockSize = 1000;

// The new database file, read on a connection of its own.
class Target
{
public:
    // The counter gives each instance its own connection name. Qt keeps connections in a registry
    // by name, and adding a second one under the same name would replace the first, which matters
    // where a source and a target are open together.
    explicit Target(const QString& path) : name(QStringLiteral("target%1").arg(++counter))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only mode keeps the inspection from altering the result, and makes a missing file
        // fail to open instead of being created empty.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        opened = db.open();
    }
    ~Target()
    {
        // The connection is fetched without opening it, as a temporary that is gone by the next
        // line. removeDatabase() must run when no QSqlDatabase or QSqlQuery still uses the name,
        // which is why the class stores the name and not the handle.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    bool ok() const { return opened; }
    // Returns the first column of the result as text, in row order. A statement that fails gives
    // an empty list, just like one that finds no rows, so tests expecting nothing should check the
    // table by count() or hasTable() where the difference matters.
    QStringList column(const QString& statement) const
    {
        QSqlQuery q(QSqlDatabase::database(name));
        QStringList values;
        if (q.exec(statement))
            while (q.next())
                values << q.value(0).toString();
        return values;
    }
    qint64 count(const QString& table) const
    {
        // COUNT(*) yields one row even for an empty table, so an empty list here means that the
        // statement failed. A missing table therefore gives -1 and an empty one 0.
        const QStringList n = column(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
        return n.isEmpty() ? -1 : n.first().toLongLong();
    }
    bool hasTable(const QString& table) const
    {
        // The name is pasted into the SQL text, so it has to be a plain table name without quotes.
        return !column(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name='%1'").arg(table))
                    .isEmpty();
    }

private:
    static int counter;
    QString name;
    bool opened = false;
};
int Target::counter = 0;

// Bytes of every internal file of a database file, read back through the extractor.
QByteArray extracted(const QString& databasePath, id file, QString* why)
{
    // Opening through Database rather than Target makes this a check that the program itself
    // accepts the exported file. On failure *why is set; on success it is left untouched, so
    // callers pass a fresh string and test that it is still empty.
    Database db{DBSpecifier(databasePath), true};
    if (db.open(DBSpecifier(databasePath)) != Database::OpenSuccess) {
        *why = QStringLiteral("cannot open");
        return QByteArray();
    }
    std::atomic_bool stop{false};
    FileExtractor extractor(&db, &stop);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // A failed extraction still returns what reached the buffer, so the bytes alone don't tell
    // success; *why does.
    if (!extractor.extractInternalToFile(file, &buffer))
        *why = extractor.lastError();
    db.close();
    return buffer.data();
}

// Sorts as text, not as numbers: "10" would come before "9". Expected lists compared with the
// result must be in that order too.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The sample database: three internal files (one of three blocks, one whose blocks are not
// consecutive), one external file, tags, a browsing tree, relationships and groups.
//
// Browsing tree (node: tag):   0 -> 1:1 -> 2:2 -> 3:3 -> 4:4
//                                        -> 5:5
//                              0 -> 6:6
// Relationships: 1, 1.2, 1.2.3, 4 (top-level only), 6.7
// Groups: 1 "Red" = {3, 7}, 2 "Blue" = {6}, 3 "Green" = {8}
bool fillSample(Database* db, const QString& externalFolder, QMap<id, QByteArray>* contents, bool withTree = true)
{
    (*contents)[1] = patternBytes(2500, 1); // three blocks 100, 101, 102
    (*contents)[2] = patternBytes(1800, 2); // blocks 300 then 200
    (*contents)[3] = patternBytes(10, 3);   // one block 150
    // The lists are block ids in chain order. With blocks of 1000 bytes, 2500 bytes need three ids
    // (1000 + 1000 + 500), 1800 need two and 10 need one, which gives the six storage rows that
    // later counts rely on.
    bool ok = addInternal(db, 1, QStringLiteral("three.bin"), contents->value(1), {100, 101, 102}, blockSize) &&
              addInternal(db, 2, QStringLiteral("scattered.bin"), contents->value(2), {300, 200}, blockSize) &&
              addInternal(db, 3, QStringLiteral("small.bin"), contents->value(3), {150}, blockSize) &&
              addExternalFile(db, 4, QDir(externalFolder).filePath(QStringLiteral("outside.txt")), "outside");
    // File 1 alone gets a description and a thumbnail, so one thumbnail row is expected in any
    // full export that includes it.
    ok = ok && run(db, QStringLiteral("UPDATE files SET file_description = ?, thumbnail_id = 70 WHERE file_id = 1;"),
                   {QStringLiteral("first file")});
    DatabaseFixture rows(db);
    ok = ok && rows.exec(QStringLiteral("INSERT INTO thumbnails (thumbnail_id, thumbnail) VALUES (70, ?);"),
                         {QByteArray("PNGDATA")});
    // Nine tags are made although the files carry just four of them; the rest show whether an
    // export takes tags that nothing asked for.
    for (int t = 1; t <= 9; ++t)
        ok = ok && rows.addTag(QStringLiteral("tag%1").arg(t), id(t), QStringLiteral(""), 5, QStringLiteral("me"));
    // Pairs of file and tag: file 1 has tags 1 and 9, file 2 has tag 2, file 4 has tag 8, and file
    // 3 has none. Exporting the files with their tags thus writes four links and the tags 1, 2, 8
    // and 9.
    for (const auto& link : QList<QPair<id, id>>{{1, 1}, {1, 9}, {2, 2}, {4, 8}})
        ok = ok && rows.link(link.first, link.second);
    ok = ok && rows.addGroup(QStringLiteral("Red"), {3, 7}, 1) && rows.addGroup(QStringLiteral("Blue"), {6}, 2)
         && rows.addGroup(QStringLiteral("Green"), {8}, 3);
    // The server tests stop here, with files, tags and groups but no browsing tree or
    // relationships.
    if (!withTree)
        return ok;
    // Pairs of parent and node, parents first. A node has the same number as its tag, which lets
    // tests use one number for both.
    for (const auto& node : QList<QPair<id, id>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 5}, {0, 6}})
        ok = ok && rows.addNode(node.second, node.first, node.second);
    // Each prefix is a row of its own, so "1.2.3" comes with "1" and "1.2", and "6.7" with "6".
    // Tag 5 has no relationship at all.
    for (const char* path : {"1", "1.2", "1.2.3", "4", "6", "6.7"})
        ok = ok && rows.addRelationship(QString::fromLatin1(path));
    return ok;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each data row. A
// slot named like a test plus _data supplies its rows. Failing checks return from the slot at
// once, so anything that must be undone has to be undone before them or by a destructor.
class TestExportDatabase : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalDatabase> local;
    // Both folders last as long as the test object, unlike the source database. The external file
    // lives in this one so that it never shows up among the exported files in out.
    QTemporaryDir outside;
    QTemporaryDir out;
    QMap<id, QByteArray> contents;
    std::atomic_bool stopped{false};

    // Makes a new holder for each export and returns its code: 0 for success, an ExportWorker
    // value for a failure. A stop doesn't come back as a code but as a stoppedException.
    int exportTo(Database* db, ExportInfo& info)
    {
        ExportWorkerHolder holder(db, &stopped);
        return holder.exportContents(&info);
    }

    // Fills in type, target path and files, and leaves the other options at ExportInfo's defaults
    // for the test to switch on. The path is only composed here; no file is created.
    ExportInfo request(ExportInfo::ExportType type, const QString& name, const idList& files = {})
    {
        ExportInfo info;
        info.type = type;
        info.path = out.filePath(name);
        info.fileIds = files;
        return info;
    }

    // Hidden entries are included because the export's temporary files begin with a dot and would
    // otherwise go unnoticed.
    QStringList folderEntries() const
    {
        return sorted(QDir(out.path()).entryList(QDir::Files | QDir::Hidden));
    }

private slots:
    void init()
    {
        // A stop test that ends early at a failed check leaves the flag set, which would stop the
        // exports of the tests after it.
        stopped = false;
        local.reset(new LocalDatabase);
        QVERIFY(local->open(QStringLiteral("source.tov")));
        QVERIFY(fillSample(local->db(), outside.path(), &contents));
        // The output folder is shared by the tests, so files of an earlier row, hidden ones
        // included, would spoil the exact folder listings.
        for (const QString& f : QDir(out.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(out.filePath(f));
    }

    // The old source is gone before init() constructs the next one; reset(new ...) by itself would
    // build the new object while the old still existed.
    void cleanup() { local.reset(); }

    void fullExportHoldsTheFilesAndTheirContents()
    {
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("full.tov"), {1, 2, 3, 4});
        info.addFileTags = true;
        QCOMPARE(exportTo(local->db(), info), 0);
        {
            // The scope closes this connection before the same file is opened again for extraction
            // below.
            Target t(info.path);
            QVERIFY(t.ok());
            QCOMPARE(t.count(QStringLiteral("files")), qint64(4));
            // Three blocks of file 1, two of file 2 and one of file 3; the external file 4
            // contributes a path but no block.
            QCOMPARE(t.count(QStringLiteral("storage")), qint64(6));
            QCOMPARE(t.count(QStringLiteral("storage_info")), qint64(6));
            QCOMPARE(t.count(QStringLiteral("thumbnails")), qint64(1));
            QCOMPARE(t.count(QStringLiteral("file_paths")), qint64(1));
            QCOMPARE(t.count(QStringLiteral("file_tag")), qint64(4));
            QCOMPARE(sorted(t.column(QStringLiteral("SELECT tag_id FROM tags"))),
                     sorted(QStringList{"1", "2", "8", "9"}));
            // Blocks keep their ids and chain; the last names 0.
            QCOMPARE(t.column(QStringLiteral("SELECT storage_id || ':' || continue_id FROM storage_info ORDER BY storage_id")),
                     QStringList({"100:101", "101:102", "102:0", "150:0", "200:0", "300:200"}));
            // Descriptions were not asked for: empty, not NULL.
            QCOMPARE(t.column(QStringLiteral("SELECT COUNT(*) FROM files WHERE file_description = ''")),
                     QStringList{QStringLiteral("4")});
            // The external file is exported as its path, unchanged, and its contents are not taken
            // into the database.
            QCOMPARE(t.column(QStringLiteral("SELECT path FROM file_paths")),
                     QStringList{QDir(outside.path()).filePath(QStringLiteral("outside.txt"))});
            // No nodes, relationships or groups were asked for.
            QCOMPARE(t.count(QStringLiteral("tb_nodes")) + t.count(QStringLiteral("tag_relationships")) +
                         t.count(QStringLiteral("tag_groups")),
                     qint64(0));
        }
        // File 4 is left out because it has no internal contents. File 2 is the telling case: its
        // chain runs from block 300 to 200, so reading by ascending id would swap its halves.
        for (id file : {1, 2, 3}) {
            QString why;
            QCOMPARE(extracted(info.path, file, &why), contents.value(file));
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        // The finished database is the sole file left, with no temporary, log or lock file beside
        // it.
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("full.tov")});
    }

    // Blocks are copied from row to row where the driver runs on this program's SQLite library,
    // otherwise by statements: both ways give the same rows, chains with ids neither
    // consecutive nor ascending included.
    void blocksAreCopiedAlikeBothWays_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::newRow("row to row") << true;
        QTest::newRow("statements") << false;
    }
    void blocksAreCopiedAlikeBothWays()
    {
        QFETCH(bool, direct);
        // This switch is static and holds for the whole program. The Restore object turns it back
        // on even when a check below returns early, so later tests don't run with it off.
        BlobReader::setDirectReadsEnabled(direct);
        struct Restore {
            ~Restore() { BlobReader::setDirectReadsEnabled(true); }
        } restore;
        // Proves that the intended way is really in use. Without it the "row to row" case could
        // pass while copying by statements.
        QCOMPARE(BlobReader(local->db()).available(), direct);
        // The request is kept unchanged for later use, since exportTo() takes a non-const
        // reference.
        const ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("blocks.tov"), {1, 2, 3});
        ExportInfo copy = info;
        QCOMPARE(exportTo(local->db(), copy), 0);
        // hex() makes the bytes comparable as text, and typeof() catches a block stored as text
        // instead of a blob, which hex() alone would not show.
        const QString rows = QStringLiteral("SELECT storage_id || ':' || typeof(data) || ':' || hex(data) FROM storage "
                                            "ORDER BY storage_id");
        Target target(info.path);
        Target source(local->path);
        QVERIFY(target.ok() && source.ok());
        QCOMPARE(target.column(rows), source.column(rows));
        // Two failed queries would give two empty lists that compare equal, so the number of rows
        // is checked as well.
        QCOMPARE(target.column(rows).size(), 6);
        for (id file : {1, 2, 3}) {
            QString why;
            QCOMPARE(extracted(info.path, file, &why), contents.value(file));
        }
    }

    void descriptionsAreCopiedWhenAsked()
    {
        // File 1 is the one with a description and also has two tags, so the test shows that
        // asking for descriptions doesn't bring tags along.
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("described.tov"), {1});
        info.descriptions = true;
        QCOMPARE(exportTo(local->db(), info), 0);
        Target t(info.path);
        QCOMPARE(t.column(QStringLiteral("SELECT file_description FROM files")), QStringList{QStringLiteral("first file")});
        QCOMPARE(t.count(QStringLiteral("file_tag")), qint64(0)); // file tags not asked for
        QCOMPARE(t.count(QStringLiteral("tags")), qint64(0));
    }

    // Each row names either a node or a list of tags, with -1 where no node is chosen and 0 for
    // the root. Node 3 brings its ancestors 1 and 2 and its child 4, but not 5, which hangs on
    // node 1 beside that path. For tags 4 and 5 the shared link 0>1 must appear once.
    void nodesFollowAncestorsAndSubtree_data()
    {
        QTest::addColumn<qint64>("node");
        QTest::addColumn<idList>("tags");
        QTest::addColumn<bool>("tagNodes");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("three levels deep") << qint64(3) << idList() << false
                                           << QStringList{"0>1", "1>2", "2>3", "3>4"};
        QTest::newRow("top-level node") << qint64(6) << idList() << false << QStringList{"0>6"};
        QTest::newRow("the whole tree") << qint64(0) << idList() << false
                                        << QStringList{"0>1", "0>6", "1>2", "1>5", "2>3", "3>4"};
        QTest::newRow("nodes of tags sharing an ancestor") << qint64(-1) << idList{4, 5} << true
                                                           << QStringList{"0>1", "1>2", "1>5", "2>3", "3>4"};
        QTest::newRow("tags without their nodes") << qint64(-1) << idList{4, 5} << false << QStringList();
    }

    void nodesFollowAncestorsAndSubtree()
    {
        QFETCH(qint64, node);
        QFETCH(idList, tags);
        QFETCH(bool, tagNodes);
        QFETCH(QStringList, links);
        // The tree is exported into a shell here, so nodes are shown not to depend on the tables
        // for contents.
        ExportInfo info = request(ExportInfo::ShellDatabase, QStringLiteral("nodes.tsh"));
        info.nodeId = node;
        info.tagIds = tags;
        info.tagBrowsingNodes = tagNodes;
        QCOMPARE(exportTo(local->db(), info), 0);
        Target t(info.path);
        // The expected links are compared as given, so the data rows must list them in text order.
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT parent_id || '>' || child_id FROM tb_node_links"))), links);
        // A node has one link from its parent, so the child side of the links gives the expected
        // nodes: "2>3" stands for node 3. The root 0 is never a child and is not expected as a row
        // in tb_nodes.
        QStringList nodes;
        for (const QString& link : links)
            nodes << link.section(QLatin1Char('>'), 1);
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT node_id FROM tb_nodes"))), sorted(nodes));
        // Every node's tag is exported with it.
        for (const QString& n : nodes)
            QVERIFY(t.column(QStringLiteral("SELECT tag_id FROM tags")).contains(n));
    }

    // A tag brings the path that ends in it together with the prefixes, and the tags on them. Tags
    // 7 and 2 give 6, 6.7, 1 and 1.2, but not 1.2.3, which lies below tag 2. Tag 4 gives no path
    // although the source has a row "4": a top-level path is written only as the start of a longer
    // one.
    void relationshipsCarryTheirPrefixes_data()
    {
        QTest::addColumn<idList>("tags");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("exportedTags");
        QTest::newRow("a tag two levels down") << idList{3} << QStringList{"1", "1.2", "1.2.3"} << QStringList{"1", "2", "3"};
        QTest::newRow("a top-level tag alone") << idList{4} << QStringList() << QStringList{"4"};
        QTest::newRow("two chains") << idList{7, 2} << QStringList{"1", "1.2", "6", "6.7"}
                                    << QStringList{"1", "2", "6", "7"};
    }

    void relationshipsCarryTheirPrefixes()
    {
        QFETCH(idList, tags);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, exportedTags);
        // No files are given, so the exported tags come from tagIds and the relationships alone.
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("relations.tov"));
        info.tagIds = tags;
        info.tagRelationships = true;
        QCOMPARE(exportTo(local->db(), info), 0);
        Target t(info.path);
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT relationship_path FROM tag_relationships"))), paths);
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT tag_id FROM tags"))), exportedTags);
    }

    // Links are written as tag:group. Tag 3 brings Red but not Red's other member, tag 7. With
    // relationships on, tag 7 brings tag 6 by way of 6.7, and tag 6 in turn brings Blue, so groups
    // have to be chosen after the relationships have added their tags.
    void groupsAreChosenByTheExportedTags_data()
    {
        QTest::addColumn<idList>("tags");
        QTest::addColumn<bool>("relationships");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("one tag of a group") << idList{3} << false << QStringList{"Red"} << QStringList{"3:1"};
        QTest::newRow("a tag that came with a relationship") << idList{7} << true << QStringList{"Blue", "Red"}
                                                             << QStringList{"6:2", "7:1"};
        QTest::newRow("no tag of any group") << idList{5} << false << QStringList() << QStringList();
    }

    void groupsAreChosenByTheExportedTags()
    {
        QFETCH(idList, tags);
        QFETCH(bool, relationships);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, links);
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("groups.tov"));
        info.tagIds = tags;
        info.tagRelationships = relationships;
        info.tagGroups = true;
        QCOMPARE(exportTo(local->db(), info), 0);
        Target t(info.path);
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT name FROM tag_groups"))), groups);
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT tag_id || ':' || tag_group_id FROM tag_group_links"))), links);
    }

    void shellHasNoContents()
    {
        // File 4 is external, which makes the empty file_paths table below meaningful: the table
        // exists in a shell, but the path is not written. File 3 has no tags, so leaving it out
        // still gives four tag links.
        ExportInfo info = request(ExportInfo::ShellDatabase, QStringLiteral("shell.tsh"), {1, 2, 4});
        info.addFileTags = true;
        info.descriptions = true;
        QCOMPARE(exportTo(local->db(), info), 0);
        Target t(info.path);
        QVERIFY(t.ok());
        for (const QString& table : {QStringLiteral("storage"), QStringLiteral("storage_info"), QStringLiteral("thumbnails")})
            QVERIFY2(!t.hasTable(table), qPrintable(table));
        QVERIFY(t.hasTable(QStringLiteral("file_paths")));
        QCOMPARE(t.count(QStringLiteral("file_paths")), qint64(0));
        QCOMPARE(t.count(QStringLiteral("file_tag")), qint64(4));
        // Each row keeps its checksum, storage id, thumbnail id and flag as the source has them.
        const QString columns = QStringLiteral("SELECT file_id || ':' || data_checksum || ':' || storage_id || ':' || "
                                               "thumbnail_id || ':' || internal || ':' || file_description FROM files ");
        QStringList source;
        // The query comes back already standing on its first row. Hence the do-while: calling
        // next() first would lose file 1.
        QSqlQuery q = local->db()->query(columns + QStringLiteral("WHERE file_id IN (1, 2, 4) ORDER BY file_id"));
        if (q.isValid())
            do
                source << q.value(0).toString();
            while (q.next());
        // Ends the read on the source connection, so that no statement stays active there.
        q.finish();
        // Guards the comparison below against passing on two empty lists.
        QCOMPARE(source.size(), 3);
        QCOMPARE(t.column(columns + QStringLiteral("ORDER BY file_id")), source);
    }

    void existingTargetIsReplacedAndASecondExportWorks()
    {
        // The user agreed to replace the file that is there.
        ExportInfo first = request(ExportInfo::FullDatabase, QStringLiteral("again.tov"), {3});
        first.replaceExisting = true;
        // The old file is not even a database, so the export can't succeed by opening it and
        // adding to it.
        QVERIFY(writeFile(first.path, "not a database"));
        QCOMPARE(exportTo(local->db(), first), 0);
        ExportInfo second = request(ExportInfo::FullDatabase, QStringLiteral("again.tov"), {1, 2});
        second.replaceExisting = true;
        QCOMPARE(exportTo(local->db(), second), 0);
        Target t(second.path);
        // File 3 from the first export is gone: the second one replaces the target and doesn't
        // merge into it.
        QCOMPARE(sorted(t.column(QStringLiteral("SELECT file_id FROM files"))), QStringList({"1", "2"}));
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("again.tov")});
    }

    void stopLeavesTheOldTarget_data()
    {
        QTest::addColumn<int>("type");
        // The type travels as an int because a test data column needs a type known to Qt's
        // meta-type system.
        QTest::newRow("full") << int(ExportInfo::FullDatabase);
        QTest::newRow("shell") << int(ExportInfo::ShellDatabase);
    }

    void stopLeavesTheOldTarget()
    {
        QFETCH(int, type);
        ExportInfo info = request(ExportInfo::ExportType(type), QStringLiteral("kept.tov"), {1, 2});
        info.replaceExisting = true;
        QVERIFY(writeFile(info.path, "what was here before"));
        // Set before the export begins, so the outcome doesn't depend on timing.
        stopped = true;
        QVERIFY_EXCEPTION_THROWN(exportTo(local->db(), info), stoppedException);
        // Together with the listing below this shows that the target is left alone until the
        // export is complete, and that the temporary file is removed on the way out of the
        // exception.
        QCOMPARE(readFile(info.path), QByteArray("what was here before"));
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("kept.tov")});
        // The source is as it was, and is usable for the next export.
        stopped = false;
        QCOMPARE(count(local->db(), QStringLiteral("SELECT COUNT(*) FROM files")), qint64(4));
        QCOMPARE(exportTo(local->db(), info), 0);
    }

    void failuresLeaveTheOldTarget_data()
    {
        QTest::addColumn<bool>("commitFails");
        QTest::newRow("a copy statement fails") << false;
        QTest::newRow("the commit fails") << true;
    }

    void failuresLeaveTheOldTarget()
    {
        QFETCH(bool, commitFails);
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("failed.tov"), {1, 2, 3});
        info.replaceExisting = true;
        QVERIFY(writeFile(info.path, "old contents"));
        if (commitFails) {
            // Arms one failure on the source's Database object. It is used up by the first export,
            // as the last export of this test succeeds.
            local->db()->setNextCommitFailsForTesting();
        } else {
            // A thumbnail that the new database cannot take (its table requires the picture).
            QVERIFY(run(local->db(), QStringLiteral("DROP TABLE thumbnails;")));
            // The replacement table allows NULL, so the source can hold a row that the target
            // refuses. File 1 refers to thumbnail 70, which makes the export run into it.
            QVERIFY(run(local->db(), QStringLiteral("CREATE TABLE thumbnails (thumbnail_id INTEGER PRIMARY KEY, thumbnail BLOB);")));
            QVERIFY(run(local->db(), QStringLiteral("INSERT INTO thumbnails VALUES (70, NULL);")));
        }
        QCOMPARE(exportTo(local->db(), info), int(ExportWorker::WriteFailed));
        QCOMPARE(readFile(info.path), QByteArray("old contents"));
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("failed.tov")});
        // The source was not touched and the next export works.
        QCOMPARE(count(local->db(), QStringLiteral("SELECT COUNT(*) FROM storage")), qint64(6));
        // The NULL thumbnail is still in the source in the first case, so file 1 is left out;
        // files 2 and 3 don't refer to it.
        info.fileIds = {2, 3};
        QCOMPARE(exportTo(local->db(), info), 0);
    }

    // Temporary files of exports that were killed are removed by the next export to their
    // folder; those of an export still running (its lock held) and other files stay.
    void leftoverTemporariesAreRemoved_data()
    {
        // An export's temporary is named by a dot, the target's name, six characters and ".part".
        // In the last row "short" has five characters, ".keep.part" lacks the middle and
        // "notes.part" the dot. A locked row must list its lock file last, because the test locks
        // the last name.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("removed");
        QTest::newRow("killed, with write-ahead log")
            << QStringList{".old.tov.AbC123.part", ".old.tov.AbC123.part-wal", ".old.tov.AbC123.part-shm"} << false
            << true;
        QTest::newRow("killed, its lock file left") << QStringList{".dead.tsh.Qw3456.part", ".dead.tsh.Qw3456.part.lock"}
                                                    << false << true;
        QTest::newRow("still running") << QStringList{".live.tov.Zz9999.part", ".live.tov.Zz9999.part.lock"} << true
                                       << false;
        QTest::newRow("not an export's") << QStringList{".keep.part", "notes.part", ".x.tov.short.part"} << false
                                         << false;
    }
    void leftoverTemporariesAreRemoved()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, locked);
        QFETCH(bool, removed);
        for (const QString& f : files)
            QVERIFY(writeFile(out.filePath(f), "left here"));
        int held = -1;
        if (locked) {
            // flock() locks belong to the open file, not to the process, so this one holds against
            // the export even though both run in the same process. LOCK_NB makes a lock that can't
            // be had fail the test rather than hang it.
            held = ::open(QFile::encodeName(out.filePath(files.last())).constData(), O_RDONLY);
            QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
        }
        // The target has another name than the leftovers, so the clean-up is shown to cover the
        // folder and not just files of the same target.
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("new.tov"), {1});
        const int result = exportTo(local->db(), info);
        // Released before the checks, which may return early and would then leave the descriptor
        // open.
        if (held >= 0)
            ::close(held);
        QCOMPARE(result, 0);
        QStringList expected{QStringLiteral("new.tov")};
        if (!removed)
            expected << files;
        QCOMPARE(folderEntries(), sorted(expected));
    }

    // A database that this user may only read exports whole, into a database and a shell.
    void readOnlyDatabaseExports()
    {
        // Separate folders are needed since the source's folder is made read-only while the
        // targets' folder must accept new files.
        QTemporaryDir folder(QDir::rootPath() + "tmp/tovik-ro-XXXXXX");
        QTemporaryDir targets(QDir::rootPath() + "tmp/tovik-out-XXXXXX");
        QVERIFY(folder.isValid() && targets.isValid());
        const QString path = folder.filePath("r.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            // The scope ends the writing connection before the permissions are taken away.
            Database setup(DBSpecifier(path), true);
            QMap<id, QByteArray> written;
            QVERIFY(fillSample(&setup, outside.path(), &written));
        }
        const QFile::Permissions readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
        // A folder needs the execute bits to be entered. Without write permission no log or lock
        // file can be created beside the database.
        const QFile::Permissions enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(folder.path(), enterable));
        QVERIFY(QFile::setPermissions(path, readable));
        // Writable for everyone because the helper may run as another user than the one who
        // created the folder.
        QVERIFY(QFile::setPermissions(targets.path(), enterable | QFile::WriteOwner | QFile::WriteGroup |
                                                          QFile::WriteOther));
        QStringList command = {QCoreApplication::applicationDirPath() + "/helper_exportreadonly", path, targets.path()};
        // Permissions do not hold for the superuser: export as an ordinary user then.
        if (::geteuid() == 0)
            command = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + command;
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The helper may run as another user, to whom an inherited TMPDIR might be closed.
        env.insert("TMPDIR", QDir::rootPath() + "tmp");
        helper.setProcessEnvironment(env);
        // As superuser the whole list becomes the arguments of setpriv, with the helper's path
        // among them. Otherwise takeFirst() removes that path to run it directly and leaves the
        // two folders' arguments. The list is passed by reference, so start() sees it shortened
        // whichever argument is evaluated first.
        helper.start(::geteuid() == 0 ? QString("setpriv") : command.takeFirst(), command);
        // False if the helper could not be started or took more than a minute.
        QVERIFY(helper.waitForFinished(60000));
        const QString output = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
        // Write permission is given back before the comparisons, which may return early; without
        // it the temporary folder could not be emptied and removed.
        QFile::setPermissions(folder.path(), enterable | QFile::WriteOwner);
        QFile::setPermissions(path, readable | QFile::WriteOwner);
        QCOMPARE(output, QString("readonly 1 full 0 shell 0 files 4 4"));
        QCOMPARE(sorted(QDir(targets.path()).entryList(QDir::Files | QDir::Hidden)),
                 QStringList({"full.tov", "shell.tsh"}));
        // Reading left no log or other file in the source's folder.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"r.tov"});
    }

    void theOpenDatabaseIsRefused_data()
    {
        // Targets are relative to the source's folder. They name the open database directly, by a
        // detour through a subfolder, and by the log file that SQLite keeps beside it.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("target");
        QTest::newRow("full, same path") << int(ExportInfo::FullDatabase) << QStringLiteral("source.tov");
        QTest::newRow("shell, other spelling") << int(ExportInfo::ShellDatabase) << QStringLiteral("x/../source.tov");
        QTest::newRow("full, its write-ahead log") << int(ExportInfo::FullDatabase) << QStringLiteral("source.tov-wal");
    }

    void theOpenDatabaseIsRefused()
    {
        QFETCH(int, type);
        QFETCH(QString, target);
        const QDir folder = QFileInfo(local->path).dir();
        // The folder has to exist for "x/../source.tov" to lead to the source in the file system.
        folder.mkpath(QStringLiteral("x"));
        // Not built by request(), which would place the target in the output folder instead of the
        // source's.
        ExportInfo info;
        info.type = ExportInfo::ExportType(type);
        info.path = folder.filePath(target);
        info.fileIds = {1, 2, 3, 4};
        QCOMPARE(exportTo(local->db(), info), int(ExportWorker::OutputFailed));
        QCOMPARE(count(local->db(), QStringLiteral("SELECT COUNT(*) FROM files")), qint64(4));
        QCOMPARE(count(local->db(), QStringLiteral("SELECT COUNT(*) FROM storage")), qint64(6));
        QString why;
        // Counts alone would miss damaged blocks, so a file is also read back from the source, the
        // one with the non-consecutive chain.
        QCOMPARE(extracted(local->path, 2, &why), contents.value(2));
    }

    // ---- from the server

    void serverExportsExtractByteIdentical()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database server;
        QCOMPARE(server.open(pg.details()), int(Database::OpenSuccess));
        // Fills the server with the same ids and bytes as the local sample, so contents serves for
        // both.
        QVERIFY(fillSample(&server, outside.path(), &contents, false));
        // Two exports in a row on the same connection, full then shell.
        ExportInfo full = request(ExportInfo::FullDatabase, QStringLiteral("server.tov"), {1, 2, 3, 4});
        full.addFileTags = true;
        full.tagGroups = true;
        full.tagRelationships = true; // not exported from a server
        QCOMPARE(exportTo(&server, full), 0);
        ExportInfo shell = request(ExportInfo::ShellDatabase, QStringLiteral("server.tsh"), {1, 4});
        shell.addFileTags = true;
        QCOMPARE(exportTo(&server, shell), 0);
        {
            Target t(full.path);
            QVERIFY(t.ok());
            QCOMPARE(t.count(QStringLiteral("files")), qint64(4));
            QCOMPARE(t.count(QStringLiteral("storage")), qint64(6));
            QCOMPARE(t.count(QStringLiteral("thumbnails")), qint64(1));
            QCOMPARE(t.count(QStringLiteral("file_paths")), qint64(1));
            QCOMPARE(t.count(QStringLiteral("file_tag")), qint64(4));
            QCOMPARE(t.count(QStringLiteral("tag_relationships")), qint64(0));
            // Groups by the tags written (1, 2, 8, 9): only Green holds one of them.
            QCOMPARE(t.column(QStringLiteral("SELECT name FROM tag_groups")), QStringList{QStringLiteral("Green")});
            QCOMPARE(t.column(QStringLiteral("SELECT tag_id || ':' || tag_group_id FROM tag_group_links")),
                     QStringList{QStringLiteral("8:3")});
            // The blocks of each file sit at consecutive ids in the new database.
            QCOMPARE(t.column(QStringLiteral("SELECT storage_id || ':' || continue_id FROM storage_info ORDER BY storage_id")),
                     QStringList({"1:2", "2:3", "3:0", "4:5", "5:0", "6:0"}));
        }
        // In the new numbering 100, 101, 102 became 1, 2, 3, then 300, 200 became 4, 5, and 150
        // became 6. The numbers follow the chain and not the old order, and extraction proves that
        // each file's first block was renumbered along with its links.
        for (id file : {1, 2, 3}) {
            QString why;
            QCOMPARE(extracted(full.path, file, &why), contents.value(file));
            QVERIFY2(why.isEmpty(), qPrintable(why));
        }
        Target s(shell.path);
        for (const QString& table : {QStringLiteral("storage"), QStringLiteral("storage_info"), QStringLiteral("thumbnails")})
            QVERIFY2(!s.hasTable(table), qPrintable(table));
        QCOMPARE(s.count(QStringLiteral("file_paths")), qint64(0));
        // A shell keeps the storage ids of the server: file 1 still says 100, where the full
        // export starts its numbering at 1. The second value belongs to file 4, the external one.
        QCOMPARE(s.column(QStringLiteral("SELECT storage_id FROM files ORDER BY file_id")),
                 QStringList({QStringLiteral("100"), QString::number(1000004)}));
        QCOMPARE(folderEntries(), QStringList({QStringLiteral("server.tov"), QStringLiteral("server.tsh")}));
    }

    void serverStopLeavesNoTarget()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database server;
        QCOMPARE(server.open(pg.details()), int(Database::OpenSuccess));
        QVERIFY(fillSample(&server, outside.path(), &contents, false));
        // There is no earlier file under this name, so after the stop the folder must be empty.
        ExportInfo info = request(ExportInfo::FullDatabase, QStringLiteral("stopped.tov"), {1, 2});
        stopped = true;
        QVERIFY_EXCEPTION_THROWN(exportTo(&server, info), stoppedException);
        QCOMPARE(folderEntries(), QStringList());
        stopped = false;
        // The same connection is used again, so the stop must not have left it inside an
        // unfinished transaction or query.
        QCOMPARE(exportTo(&server, info), 0);
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("stopped.tov")});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file has to be included
// after it.
TOVIK_TEST_MAIN(TestExportDatabase)

#include "tst_exportdatabase.moc"
