#include "testmain.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <unistd.h>

#include "database/database.h"
#include "database/linkedfilelookup.h"
#include "files/filenaming.h"
#include "pgtestdatabase.h"

// Whether a file on disk may be replaced: a file of the open database (also where it was
// opened through a symbolic link, and SQLite keeps its -wal, -shm and -journal beside the
// real file) or a file that the database links (under any spelling of its path that leads
// to it) is kept. The same answer comes before the database has the indexes that make the
// question quick.
class TestFileNaming : public QObject
{
    Q_OBJECT

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }

    static bool symlink(const QString& target, const QString& link)
    {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
    }

    static bool hardLink(const QString& existing, const QString& link)
    {
        return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
    }

    // Records a linked file as the program's add does: its path, its path relative to the
    // database's folder, and its name.
    static bool link(Database& db, id file, const QString& name, const QString& path, const QString& relative)
    {
        const QSqlQuery paths = db.query(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);"),
                                         false, {qlonglong(file), path, relative});
        if (paths.lastError().isValid())
            return false;
        const QSqlQuery files =
            db.query(QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, "
                                    "id_code, load_id, storage_id, data_checksum, internal) VALUES (?, ?, 1, 0, 0, ?, 1, "
                                    "?, 0, 0);"),
                     false, {qlonglong(file), name, QString("L%1").arg(file, 6, 10, QLatin1Char('0')), qlonglong(file)});
        return !files.lastError().isValid();
    }

    static int indexesPresent(Database& db)
    {
        int present = 0;
        for (const QString& name : LinkedFileLookup::indexNames())
            present += db.query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;"), false,
                                {name})
                           .isValid();
        return present;
    }

private slots:
    void whyKept_data()
    {
        QTest::addColumn<QString>("layout");
        // "indexed", "before the ending indexes" (indexed by the version before them, opened
        // where none may be added) or "before the indexes".
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("expected"); // "open database", "linked" or "" (free)
        // Whether the database links many other files of the target's name in other folders
        // ("folder.jpg" of every album): the file is then found by its name and folder.
        const QList<QPair<const char*, const char*>> layouts = {
            {"database opened through a symbolic link, its real -wal", "open database"},
            {"database opened through a symbolic link, its real -shm", "open database"},
            {"database opened through a symbolic link, its real -journal to come", "open database"},
            {"stale recorded path, the relative path leads to it", "linked"},
            {"recorded path of a file missing from disk", "linked"},
            {"recorded through a link to its folder", "linked"},
            {"recorded through a link to its folder beside it", "linked"},
            {"recorded through a link to a folder above its own", "linked"},
            {"recorded through a link to a folder above its own, asked through another link", "linked"},
            {"recorded through a link to a folder above its own, in an album of % _ ! ' and \xc3\xa9", "linked"},
            {"recorded through a link to a folder above its own, a free file of its name beside it", ""},
            {"a hard link of it under its name in another folder", "linked"},
            {"the same file under a name of other letter case", "linked"},
            {"another file under a name of other letter case", ""},
            {"the same file under a name of other normalisation", "linked"},
            {"another file under a name of other normalisation", ""},
            {"an unrelated file of the working folder under the relative path", ""},
            {"the relative path from the working folder, where the others lead nowhere", "linked"},
            {"a file the database does not link", ""},
        };
        QTest::addColumn<bool>("sharedName");
        for (const auto& layout : layouts)
            for (const char* indexes : {"indexed", "before the ending indexes", "before the indexes"})
                for (bool shared : {false, true}) {
                    // A record made through a link that is the file's own folder under another
                    // name, made elsewhere than beside the folder, is found by the name alone,
                    // which a name of many files is not looked up by (its last folder and name
                    // differ from the asked path's).
                    if (shared
                        && (QByteArray(layout.first).startsWith("database opened")
                            || QByteArray(layout.first) == "recorded through a link to its folder"))
                        continue;
                    QTest::newRow(qPrintable(QString("%1, %2%3")
                                                 .arg(QString::fromUtf8(layout.first), indexes,
                                                      shared ? ", name of many files" : "")))
                        << QString::fromUtf8(layout.first) << QString(indexes) << QString(layout.second) << shared;
                }
    }
    void whyKept()
    {
        QFETCH(QString, layout);
        QFETCH(QString, indexes);
        QFETCH(QString, expected);
        QFETCH(bool, sharedName);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir top(root.path());
        const bool throughLink = layout.startsWith("database opened through a symbolic link");

        // The database: its real file in real/, and (for the first rows) opened as links/photos.tov.
        QVERIFY(top.mkpath("real") && top.mkpath("links"));
        const QString real = top.filePath("real/photos.tov");
        QCOMPARE(Database::createNewSQLiteDB(real), int(Database::OpenSuccess));
        QString opened = real;
        if (throughLink) {
            opened = top.filePath("links/photos.tov");
            QVERIFY(symlink("../real/photos.tov", opened));
        }
        Database db;
        QCOMPARE(db.open(opened), int(Database::OpenSuccess));
        db.checkAfterOpen();
        QCOMPARE(indexesPresent(db), LinkedFileLookup::indexNames().size());
        if (indexes != "indexed") {
            // As a database made before the indexes (or before those of the endings), opened
            // where none may be added.
            int dropped = 0;
            for (const QString& name : LinkedFileLookup::indexNames())
                if (indexes == "before the indexes" || name.contains("ending")) {
                    QVERIFY(!db.query(QStringLiteral("DROP INDEX %1;").arg(name), false).lastError().isValid());
                    ++dropped;
                }
            db.close();
            QCOMPARE(db.open(opened), int(Database::OpenSuccess));
            QCOMPARE(indexesPresent(db), LinkedFileLookup::indexNames().size() - dropped);
            QCOMPARE(LinkedFileLookup::lookupIndexesPresent(&db), indexes != "before the indexes");
        }
        QCOMPARE(LinkedFileLookup::endingIndexesPresent(&db), indexes == "indexed");
        // The working folder, for the rows that follow a relative path from it.
        QVERIFY(top.mkpath("cwd/files"));
        const QString previousFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(top.filePath("cwd")));
        struct Back {
            QString folder;
            ~Back() { QDir::setCurrent(folder); }
        } back{previousFolder};

        const QDir folder(top.filePath("real"));
        QString target;
        if (layout.endsWith("its real -wal") || layout.endsWith("its real -shm")) {
            target = real + (layout.endsWith("-wal") ? "-wal" : "-shm");
            QVERIFY(link(db, 1, "a.txt", folder.filePath("a.txt"), "a.txt")); // a write: the log is there
            QVERIFY2(QFileInfo::exists(target), qPrintable(target));
            QVERIFY(!QFileInfo::exists(opened + (layout.endsWith("-wal") ? "-wal" : "-shm")));
        } else if (layout.endsWith("-journal to come")) {
            target = real + "-journal";
            QVERIFY(!QFileInfo::exists(target));
        } else if (layout.startsWith("stale recorded path")) {
            // The database moved with its files: the recorded path leads nowhere, the path
            // relative to the database's folder leads to the file. Its name in the database
            // is another one.
            QVERIFY(folder.mkpath("pictures"));
            target = folder.filePath("pictures/x.txt");
            QVERIFY(writeFile(target, "linked bytes"));
            QVERIFY(link(db, 7, "holiday.txt", top.filePath("moved away/pictures/x.txt"), "pictures/x.txt"));
        } else if (layout.startsWith("recorded path of a file missing")) {
            target = folder.filePath("gone.txt");
            QVERIFY(link(db, 7, "gone.txt", target, "gone.txt"));
        } else if (layout.startsWith("recorded through a link to a folder above its own")) {
            // pictures -> ../data made beside the database, the file recorded through it in an
            // album; asked by its real path, or through a link to data made elsewhere. Where a
            // free file beside it is asked, only the linked one is kept.
            const QString album = layout.contains("in an album of") ? layout.mid(layout.indexOf("% _")) : "album";
            QVERIFY(top.mkpath("data/" + album) && top.mkpath("elsewhere"));
            QVERIFY(writeFile(top.filePath("data/" + album + "/y.txt"), "linked bytes"));
            QVERIFY(symlink("../data", folder.filePath("pictures")));
            target = top.filePath("data/" + album + "/y.txt");
            if (layout.endsWith("asked through another link")) {
                QVERIFY(symlink("../data", top.filePath("elsewhere/library")));
                target = top.filePath("elsewhere/library/album/y.txt");
            }
            QVERIFY(link(db, 7, "y.txt", folder.filePath("pictures/" + album + "/y.txt"), "pictures/" + album + "/y.txt"));
            if (layout.endsWith("a free file of its name beside it")) {
                // Of the same name, in the album beside: not the linked file.
                QVERIFY(top.mkpath("data/other album"));
                target = top.filePath("data/other album/y.txt");
                QVERIFY(writeFile(target, "free bytes"));
            }
        } else if (layout.startsWith("a hard link of it")) {
            // The same file as a hard link in a folder of its own, under the same name.
            QVERIFY(folder.mkpath("one") && folder.mkpath("two"));
            QVERIFY(writeFile(folder.filePath("one/h.txt"), "linked bytes"));
            target = folder.filePath("two/h.txt");
            QVERIFY(hardLink(folder.filePath("one/h.txt"), target));
            QVERIFY(link(db, 7, "h.txt", folder.filePath("one/h.txt"), "one/h.txt"));
        } else if (layout == "recorded through a link to its folder beside it") {
            // data/album2 -> album, the file recorded through it, asked in data/album.
            QVERIFY(top.mkpath("data/album"));
            target = top.filePath("data/album/y.txt");
            QVERIFY(writeFile(target, "linked bytes"));
            QVERIFY(symlink("album", top.filePath("data/album2")));
            QVERIFY(link(db, 7, "y.txt", top.filePath("data/album2/y.txt"), "../data/album2/y.txt"));
        } else if (layout.startsWith("recorded through a link")) {
            QVERIFY(top.mkpath("data"));
            target = top.filePath("data/y.txt");
            QVERIFY(writeFile(target, "linked bytes"));
            QVERIFY(symlink("../data", folder.filePath("datalink")));
            QVERIFY(link(db, 7, "y.txt", folder.filePath("datalink/y.txt"), "datalink/y.txt"));
        } else if (layout.contains("name of other letter case")) {
            // Linked as "Äpfel.txt"; the target "äpfel.txt" differs in a letter that is not
            // ASCII. Where the folder holds the very file under both names (a file system that
            // compares names without case does; here a hard link stands in for it) the file
            // is the linked one; a file of its own under the other name is not.
            const QString linked = folder.filePath(QString::fromUtf8("Äpfel.txt"));
            target = folder.filePath(QString::fromUtf8("äpfel.txt"));
            QVERIFY(writeFile(linked, "linked bytes"));
            if (layout.startsWith("the same file"))
                QVERIFY(hardLink(linked, target));
            else
                QVERIFY(writeFile(target, "other bytes"));
            QVERIFY(link(db, 7, QString::fromUtf8("Äpfel.txt"), linked, QString::fromUtf8("Äpfel.txt")));
        } else if (layout.contains("name of other normalisation")) {
            // Recorded decomposed ("e" and a combining accent), asked composed. A hard link
            // stands for a file system that normalises names.
            const QString decomposed = folder.filePath(QString::fromUtf8("Cafe\xcc\x81.txt"));
            target = folder.filePath(QString::fromUtf8("Caf\xc3\xa9.txt"));
            QVERIFY(decomposed != target);
            QVERIFY(writeFile(decomposed, "linked bytes"));
            if (layout.startsWith("the same file"))
                QVERIFY(hardLink(decomposed, target));
            else
                QVERIFY(writeFile(target, "other bytes"));
            QVERIFY(link(db, 7, QString::fromUtf8("Cafe\xcc\x81.txt"), decomposed,
                         QString::fromUtf8("Cafe\xcc\x81.txt")));
        } else if (layout.startsWith("an unrelated file of the working folder")) {
            // The recorded path leads to the linked file; the same relative path from the
            // working folder leads to another file, which the program never takes for it.
            QVERIFY(folder.mkpath("files"));
            QVERIFY(writeFile(folder.filePath("files/p.jpg"), "linked bytes"));
            target = top.filePath("cwd/files/p.jpg");
            QVERIFY(writeFile(target, "other bytes"));
            QVERIFY(link(db, 7, "p.jpg", folder.filePath("files/p.jpg"), "files/p.jpg"));
        } else if (layout.startsWith("the relative path from the working folder")) {
            target = top.filePath("cwd/files/q.jpg");
            QVERIFY(writeFile(target, "linked bytes"));
            QVERIFY(link(db, 7, "q.jpg", top.filePath("gone/q.jpg"), "files/q.jpg"));
        } else {
            target = folder.filePath("free.txt");
            QVERIFY(writeFile(target, "free bytes"));
            QVERIFY(link(db, 7, "other.txt", folder.filePath("other.txt"), "other.txt"));
        }
        // Other linked files beside it.
        for (id file = 100; file < 110; ++file)
            QVERIFY(link(db, file, QString("f%1.txt").arg(file), folder.filePath(QString("f%1.txt").arg(file)),
                         QString("f%1.txt").arg(file)));
        if (sharedName) {
            // More files of the target's name than are looked up by name alone, each in a
            // folder of its own.
            const QString name = QFileInfo(target).fileName();
            QVERIFY(db.beginTransaction());
            for (int k = 0; k <= LinkedFileLookup::sharedNameFiles; ++k) {
                const QString other = top.filePath(QString("elsewhere/album %1/").arg(k)) + name;
                QVERIFY(link(db, 1000 + k, name, other, QString("../elsewhere/album %1/").arg(k) + name));
            }
            QVERIFY(db.commit());
        }

        // Without the indexes the linked files are read into a map first.
        QTRY_VERIFY(LinkedFileLookup::isReady(&db));
        const QString why = FileNaming::whyKept(target, &db);
        if (expected == "open database")
            QVERIFY2(why.contains("a database that this program has open"), qPrintable(why));
        else if (expected == "linked")
            QVERIFY2(why.contains("this database links it as the file"), qPrintable(why));
        else
            QVERIFY2(why.isEmpty(), qPrintable(why));
        // The linked file itself may be renamed over its own path.
        if (expected == "linked")
            QVERIFY(FileNaming::whyKept(target, &db, 7).isEmpty());
        db.close();
    }

    // The same question on a server database, whose schema has the indexes.
    void whyKeptOnAServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db;
        QCOMPARE(db.open(pg.details()), int(Database::OpenSuccess));
        QTemporaryDir root;
        const QDir folder(root.path());
        const QString linked = folder.filePath("linked.txt");
        const QString moved = folder.filePath("moved.txt");
        const QString free = folder.filePath("free.txt");
        for (const QString& path : {linked, moved, free})
            QVERIFY(writeFile(path, "bytes"));
        QVERIFY(link(db, 1, "linked.txt", linked, "linked.txt"));
        // A stale recorded path whose path relative to the base folder leads to the file.
        QVERIFY(link(db, 2, "other name.txt", folder.filePath("gone/moved.txt"),
                     QDir(Database::baseFolder(db.getDBSpecifier())).relativeFilePath(moved)));
        QVERIFY2(FileNaming::whyKept(linked, &db).contains("links it as the file \"linked.txt\""),
                 qPrintable(FileNaming::whyKept(linked, &db)));
        QVERIFY2(FileNaming::whyKept(moved, &db).contains("links it as the file \"other name.txt\""),
                 qPrintable(FileNaming::whyKept(moved, &db)));
        QVERIFY(FileNaming::whyKept(free, &db).isEmpty());
        QVERIFY(FileNaming::whyKept(linked, &db, 1).isEmpty());
        db.close();
    }
};

TOVIK_TEST_MAIN(TestFileNaming)
#include "tst_filenaming.moc"
