/*
 * Checks what a user's action on the rows of a contents model does to the database, the disk, the
 * record cache and the other open models. A test fills a fresh database through the fixture, loads
 * rows with a query, calls one operation of the model and then reads the outcome back by SQL, from
 * the disk and from the cache. Questions to the user go to a recording prompter, which gives
 * queued answers and keeps the texts, and the tag side is played by a double with replaceable
 * callbacks. The fixture must be open before the model queries, and a prompter must exist before
 * an operation that asks.
 */
#include "testmain.h"

#include <QMimeData>
#include <QSignalSpy>
#include <sys/stat.h>
#include <unistd.h>

#include "browsing/contentsquery.h"
#include "contentslinksdouble.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/sorter.h"
#include "filesfixture.h"
#include "recordingprompter.h"
#include "tags/tagdragdrop.h"

// The contents model's operations on the files behind its rows.
class TestFileOperations : public QObject
{
    Q_OBJECT

    std::unique_ptr<FilesFixture> fx;
    // Declared before the model, which is given a plain pointer to it: members are destroyed in
    // reverse order, so the double outlives its user here too, as it does in cleanup.
    std::unique_ptr<ContentsLinksDouble> links;
    std::unique_ptr<ContentsModel> model;

    // Runs a query and returns when its rows and their records are loaded, so that a test can read
    // cells at once. QSignalSpy::wait counts signals that come after the wait begins, so the
    // result has to arrive through the event loop. A QVERIFY that fails here leaves only this
    // helper: the calling test is marked as failed but goes on.
    void show(const QString& query)
    {
        QSignalSpy shown(model.get(), &ContentsModel::enableViews);
        model->query(query);
        QVERIFY(shown.wait(10000));
        QVERIFY(FilesFixture::waitForAllLoaded(*model));
    }
    // Sorted by id, so that a comparison says which files are shown and nothing about their order;
    // tests that care about the order read rowIds directly.
    idList sortedRows() const
    {
        idList rows = model->rowIds();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Builds a selection as a view would pass it. With more than one column a file gives several
    // indexes of the same row, for example three for rowsOf({1}, 3), which the operations have to
    // count as one file.
    QModelIndexList rowsOf(const idList& files, int columns = 1) const
    {
        QModelIndexList indexes;
        for (id file : files)
            for (int c = 0; c < columns; ++c)
                indexes << model->index(model->rowOf(file), c);
        return indexes;
    }
    // Makes a linked file: a real file in the database's folder and a record that is not internal.
    // The relative path is the bare name because the file lies directly in that folder. Returns
    // the id from the fixture, so that a caller can go on with it.
    id external(id file, const QString& name, const QByteArray& bytes = "x")
    {
        const QString path = fx->dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        FilesFixture::Row row;
        row.name = name;
        row.internal = false;
        row.absolutePath = path;
        row.relativePath = name;
        return fx->addFile(file, row);
    }
    // Reads the first value straight from the database, past the model and the cache, so that a
    // change made only in memory is noticed. A statement that yields no row gives a null string.
    QString dbText(const QString& statement)
    {
        QSqlQuery q = sharedDatabase->query(statement, true);
        return q.isValid() ? q.value(0).toString() : QString();
    }
    // The marker for a file that cannot be opened keeps a missing file apart from an empty one,
    // which would otherwise both read as an empty text.
    static QString readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<absent>");
    }

private slots:
    // Each test function, and each data row of one, starts from a new database, double and model.
    // The double is handed to the model twice, as the source of queries and as the receiver of tag
    // actions.
    void init()
    {
        fx.reset(new FilesFixture);
        QVERIFY(fx->open());
        links.reset(new ContentsLinksDouble);
        model.reset(new ContentsModel(nullptr, nullptr));
        model->setQuerySource(links.get());
        model->setTagActions(links.get());
        // Tags 1 a, 2 b, 3 c; files 1..6.
        fx->addTag(1, "a");
        fx->addTag(2, "b");
        fx->addTag(3, "c");
        for (id f = 1; f <= 6; ++f)
            fx->addFile(f, QString("f%1.txt").arg(f));
        // File 1 has a, file 2 has a and b, file 3 has b, file 4 has c; files 5 and 6 have no tag.
        // The expected ids in the tests below are derived from these links.
        fx->link(1, 1);
        fx->link(2, 1);
        fx->link(2, 2);
        fx->link(3, 2);
        fx->link(4, 3);
    }
    // Torn down in the reverse order of use: first the model, which points to the double, then the
    // double, and the database last. The cache is shared by the whole process and the next test
    // uses the same file ids, so records left in it would be taken for those of the new database.
    void cleanup()
    {
        model.reset();
        links.reset();
        FileCache::clear();
        fx.reset();
    }

    // Which rows a query keeps after links change, for the kinds of query that the builder
    // writes (plain, compound with EXCEPT, UNION for any-of, excluded only).
    void refreshVisibilityFollowsLinks_data()
    {
        QTest::addColumn<idList>("required");
        QTest::addColumn<idList>("excluded");
        QTest::addColumn<idList>("anyOf");
        QTest::addColumn<idList>("before");
        QTest::addColumn<idList>("after");
        // After: file 1 loses a, file 5 gets a and c, file 3 gets c.
        QTest::newRow("plain") << idList{1} << idList{} << idList{} << idList{1, 2} << idList{2, 5};
        // Before: files 1 and 2 have a, but 2 also has b, which leaves 1. After: file 1 has lost a
        // and file 5 has gained it without b, which leaves 5.
        QTest::newRow("required plus excluded") << idList{1} << idList{2} << idList{} << idList{1} << idList{5};
        // Any of a or c. File 5 ends up with both tags and must still appear as one row; file 1
        // drops out because a was its only tag.
        QTest::newRow("any of") << idList{} << idList{} << idList{1, 3} << idList{1, 2, 4}
                                << idList{2, 3, 4, 5};
        // Without c: at first only file 4 has it. Files 3 and 5 gain it, so they leave the rows,
        // and file 1 stays although it has no tag any more.
        QTest::newRow("excluded only") << idList{} << idList{3} << idList{} << idList{1, 2, 3, 5, 6}
                                       << idList{1, 2, 6};
    }
    void refreshVisibilityFollowsLinks()
    {
        QFETCH(idList, required);
        QFETCH(idList, excluded);
        QFETCH(idList, anyOf);
        QFETCH(idList, before);
        QFETCH(idList, after);
        show(buildContentsQuery(listPair(required, excluded), true, anyOf));
        QCOMPARE(sortedRows(), before);
        // The second list holds the tags to add and the third the tags to take away: file 1 loses
        // a here, and file 5 gains a and c in the next call.
        QVERIFY(linkAndUnlinkFiles({1}, {}, {1}));
        QVERIFY(linkAndUnlinkFiles({5}, {1, 3}, {}));
        QVERIFY(linkAndUnlinkFiles({3}, {3}, {}));
        // The tag side's change reaches the rows without a new query.
        QCOMPARE(sortedRows(), after);
    }

    // An empty answer from a failed check must not be read as "none of these files match", or an
    // error in the database would empty the view.
    void failedCheckRemovesNoRows()
    {
        show(buildContentsQuery(listPair({1}, {}), true, {}));
        QCOMPARE(sortedRows(), (idList{1, 2}));
        // The link goes by plain SQL, which the model does not hear of. File 1 would now rightly
        // leave the rows if the check could run, so its staying below shows that the failure was
        // noticed.
        fx->run("DELETE FROM file_tag WHERE file_id=1;");
        fx->run("ALTER TABLE file_tag RENAME TO file_tag_elsewhere;");
        // Starts as true, so that the false below can only come from the call.
        bool ok = true;
        QCOMPARE(model->visibleAmong({1, 2}, &ok), idList());
        QVERIFY(!ok);
        model->refreshVisibility({1, 2, 5});
        QCOMPARE(sortedRows(), (idList{1, 2}));
    }

    void tagColumnFollowsLinks()
    {
        show(buildContentsQuery(listPair({1}, {}), true, {}));
        const QModelIndex cell = model->index(model->rowOf(1), model->columnOf(File::TagsKind));
        QTRY_COMPARE(model->data(cell).toString(), QString("a"));
        QVERIFY(linkAndUnlinkFiles({1}, {3}, {}));
        // The index is looked up again at every try, because an index held from before a change of
        // the model need not be valid after it.
        QTRY_COMPARE(model->data(model->index(model->rowOf(1), model->columnOf(File::TagsKind))).toString(),
                     QString("a, c"));
    }

    void sortByTagsOrdersUnpaintedRows()
    {
        // Many rows that no view paints: the load brings every row's tag names.
        fx->run("DELETE FROM file_tag;");
        // Ids 7 to 400 make 394 rows with exactly one tag each: 1 + f % 3 gives file 7 tag 2 (b),
        // file 8 tag 3 (c) and file 9 tag 1 (a). An empty tag text in the sorted rows therefore
        // means names that were not loaded.
        for (id f = 7; f <= 400; ++f) {
            fx->addFile(f, QString("g%1").arg(f));
            fx->link(f, 1 + f % 3);
        }
        Sorter sorter;
        sorter.setSourceModel(model.get());
        sorter.sort(model->columnOf(File::TagsKind), Qt::AscendingOrder);
        show(FilesFixture::rangeQuery(7, 400));
        QTRY_COMPARE(sorter.rowCount(), 394);
        // Waits for the first row to hold a tag name before the whole order is walked, since the
        // row count alone does not tell that the sort has seen the names.
        QTRY_VERIFY(sorter.data(sorter.index(0, model->columnOf(File::TagsKind))).toString() == "a");
        QString previous;
        for (int row = 0; row < sorter.rowCount(); ++row) {
            const QString text = sorter.data(sorter.index(row, model->columnOf(File::TagsKind))).toString();
            QVERIFY2(!text.isEmpty() && text >= previous, qPrintable(QString("row %1: %2").arg(row).arg(text)));
            previous = text;
        }
    }

    void failedLoadIsTriedAgain()
    {
        show(FilesFixture::rangeQuery(1, 6));
        // A row whose files row is gone: the load fails with the warning and is tried again
        // at the next request, when the row is back.
        const id file = 3;
        fx->run("DELETE FROM files WHERE file_id=3;");
        // While the cache holds the record, the cell would be served from it and no load would
        // happen.
        FileCache::remove(idList{file});
        // Has to be announced before the load begins. QTest also fails the test if the message
        // never comes, so this line checks the warning as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("\\*\\*\\* error loading metadata of file"));
        QVERIFY(!model->data(model->index(model->rowOf(file), 1)).isValid());
        // The first load has to end before the row returns. Otherwise it could still find the row,
        // and nothing would show that a second request loads again.
        QTRY_VERIFY(!model->loadingThread()->isRunning());
        fx->addFile(file, "back.txt");
        QTRY_COMPARE(model->data(model->index(model->rowOf(file), 1)).toString(), QString("back.txt"));
    }

    // A selected row whose record the cache does not hold (not loaded yet, or dropped after its
    // file changed) is read from the database for the operation: it is deleted and extracted
    // with the others.
    void operationsTakeRowsWithoutRecord()
    {
        show(FilesFixture::rangeQuery(1, 6));
        FileCache::remove(idList{2});
        // Three cells of one row count once.
        const QModelIndexList selection = rowsOf({1}, 3) + rowsOf({2});
        QCOMPARE(model->fileIDsFromIndexes(selection), (idList{1, 2}));
        // One entry per file, in the order of the selection, and null where the cache has no
        // record. Callers have to expect the null; the operations below fill the gap from the
        // database.
        const QList<File*> records = model->filesOfIndexes(selection);
        QCOMPARE(records.size(), 2);
        QVERIFY(records.at(0) && !records.at(1));
        RecordingPrompter prompter;
        QSignalSpy requested(model.get(), &ContentsModel::deleteFilesRequested);
        QSignalSpy extractions(model.get(), &ContentsModel::extractFilesRequested);
        QSignalSpy errors(model.get(), &ContentsModel::error);
        // The second argument chooses the action: 1 deletes the files themselves, 0 takes away the
        // tag of the open node. No answer is queued in the prompter, and the deletion then goes
        // ahead.
        model->deleteFiles(selection, 1);
        QCOMPARE(prompter.all().value(0).text,
                 QString("Do you really want to delete the 2 selected files (\"f1.txt\", \"f2.txt\")?"));
        // value() gives a default for a missing entry, so if no signal was sent this comparison
        // fails instead of reading past the end of the list.
        QCOMPARE(requested.value(0).value(0).value<idList>(), (idList{1, 2}));
        // Both records are there, also the one of file 2 that the cache lacked when the deletion
        // began.
        QCOMPARE(model->operationRecords().size(), 2);
        model->extractFiles(fx->dir.path(), selection);
        QCOMPARE(extractions.count(), 1);
        QCOMPARE(extractions.first().value(0).value<idList>(), (idList{1, 2}));
        QCOMPARE(extractions.first().value(1).toStringList(), (QStringList{"f1.txt", "f2.txt"}));
        QCOMPARE(errors.count(), 0);
    }

    // A selected file that the database no longer holds (another connection deleted it) is
    // left out and named to the user: by the name the view showed, where its record was
    // shown; the others go on.
    void filesGoneFromTheDatabaseAreNamed_data()
    {
        QTest::addColumn<bool>("extract");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("named");
        QTest::newRow("delete, shown") << false << true << "f2.txt";
        QTest::newRow("delete, not loaded") << false << false << "1 file(s) not shown yet";
        QTest::newRow("extract, not loaded") << true << false << "1 file(s) not shown yet";
    }
    void filesGoneFromTheDatabaseAreNamed()
    {
        QFETCH(bool, extract);
        QFETCH(bool, shown);
        QFETCH(QString, named);
        show(FilesFixture::rangeQuery(1, 6));
        const QModelIndexList selection = rowsOf({1, 2, 3});
        // Deleted behind the model's back, as another connection would do it: the row stays in the
        // view, and its record stays in the cache unless the next step drops it.
        fx->run("DELETE FROM files WHERE file_id=2;");
        // Without the cached record no name of the file is left anywhere, because its row in the
        // database is gone too; the message can then give only a count.
        if (!shown)
            FileCache::remove(idList{2});
        RecordingPrompter prompter;
        // Ends the deletion at its question. The error about the missing file must have come
        // regardless of that answer.
        prompter.standardAnswers << QMessageBox::Cancel;
        QSignalSpy errors(model.get(), &ContentsModel::error);
        QSignalSpy extractions(model.get(), &ContentsModel::extractFilesRequested);
        if (extract)
            model->extractFiles(fx->dir.path(), selection);
        else
            model->deleteFiles(selection, 1);
        QCOMPARE(errors.count(), 1);
        const QString text = errors.first().value(1).toString();
        // The message starts with the number of missing files and has their names, or the count of
        // those without a name, as its last line.
        QVERIFY2(text.startsWith("1 of the selected files could not be found in the database") &&
                     text.endsWith("\n" + named),
                 qPrintable(text));
        if (extract) {
            QCOMPARE(extractions.value(0).value(0).value<idList>(), (idList{1, 3}));
        } else {
            QCOMPARE(prompter.all().value(0).text,
                     QString("Do you really want to delete the 2 selected files (\"f1.txt\", \"f3.txt\")?"));
        }
    }

    void deleteConfirmation_data()
    {
        QTest::addColumn<idList>("files");
        QTest::addColumn<int>("cells");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("question"); // names what is deleted
        QTest::newRow("two internal") << idList{1, 2} << 1 << "files"
                                      << "the 2 selected files (\"f1.txt\", \"f2.txt\")";
        // The wording follows the selection: "link" where all files are linked ones, "files" as
        // soon as a stored one is among them, and the singular for one file. The same word travels
        // with the request as its second value.
        QTest::newRow("one external") << idList{11} << 1 << "link" << "the selected link \"e11.txt\"";
        QTest::newRow("two external") << idList{11, 12} << 1 << "links"
                                      << "the 2 selected links (\"e11.txt\", \"e12.txt\")";
        QTest::newRow("mixed") << idList{1, 11} << 1 << "files" << "the 2 selected files (\"f1.txt\", \"e11.txt\")";
        // Three selected cells of one row are one file: the singular is used and the id is sent
        // once.
        QTest::newRow("three cells of one row") << idList{1} << 3 << "file" << "the selected file \"f1.txt\"";
    }
    void deleteConfirmation()
    {
        QFETCH(idList, files);
        QFETCH(int, cells);
        QFETCH(QString, what);
        QFETCH(QString, question);
        external(11, "e11.txt");
        external(12, "e12.txt");
        show(FilesFixture::rangeQuery(1, 12));
        RecordingPrompter prompter;
        QSignalSpy requested(model.get(), &ContentsModel::deleteFilesRequested);
        // One answer for two deletions: the first is cancelled and must send no request, the
        // second finds no queued answer and goes on.
        prompter.standardAnswers << QMessageBox::Cancel;
        model->deleteFiles(rowsOf(files, cells), 1);
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().text, QString("Do you really want to delete %1?").arg(question));
        QCOMPARE(prompter.all().first().icon, QMessageBox::Warning);
        QCOMPARE(requested.count(), 0);
        model->deleteFiles(rowsOf(files, cells), 1);
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.first().value(0).value<idList>(), files);
        QCOMPARE(requested.first().value(1).toString(), what);
        // The deletion's end removes the rows in every model.
        fx->run(QString("DELETE FROM files WHERE file_id IN %1;").arg(Database::toSqlList(files)));
        // The request signal alone deletes nothing, so the test removes the files from the
        // database itself and then reports the end of the deletion, after which the model knows no
        // row for them (-1).
        model->removeDeletedFiles(files);
        for (id f : files)
            QCOMPARE(model->rowOf(f), -1);
    }

    void removeFromOpenNode()
    {
        show(buildContentsQuery(listPair({1}, {}), true, {}));
        ContentsModel other(nullptr, nullptr);
        other.query(buildContentsQuery(listPair({2}, {}), true, {}));
        QTRY_COMPARE(other.rowCount(), 2);
        QSignalSpy metadata(model.get(), &ContentsModel::reloadFileMetadata);
        // No open tag node: nothing happens.
        model->deleteFiles(rowsOf({1, 2}), 0);
        QCOMPARE(sortedRows(), (idList{1, 2}));
        // From here on the double reports tag a as the open node, which gives the action 0 a tag
        // to take away.
        links->nodeTag = [] { return id(1); };
        model->deleteFiles(rowsOf({1, 2}), 0);
        // Files 1 and 2 were the only ones with a, so no link to it remains and the model loses
        // both rows. File 2 keeps its link to b.
        QCOMPARE(dbText("SELECT COUNT(*) FROM file_tag WHERE tag_id=1;"), QString("0"));
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(metadata.count(), 1);
        // The other model still selects file 2 by tag b.
        QCOMPARE(other.rowIds(), (idList{2, 3}));
    }

    void untagRollsBackOnError()
    {
        show(buildContentsQuery(listPair({1}, {}), true, {}));
        // The trigger refuses file 2 only. ABORT undoes just the refused statement, so a link of
        // file 1 already removed by a statement of its own comes back only if the whole operation
        // is one transaction that is rolled back.
        fx->run("CREATE TRIGGER refuse BEFORE DELETE ON file_tag WHEN OLD.file_id = 2 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        RecordingPrompter prompter;
        QVERIFY(!ContentsModel::untagFiles(model->filesOfIndexes(rowsOf({1, 2})), 1));
        QCOMPARE(dbText("SELECT COUNT(*) FROM file_tag WHERE tag_id=1;"), QString("2"));
        QCOMPARE(sortedRows(), (idList{1, 2}));
    }

    // Renaming a linked file on disk, with the three answers to a taken name.
    void renameExternal_data()
    {
        // The position of the chosen button: 0 takes the proposed name, 1 replaces the file in the
        // way, 2 cancels. The last column is what taken.txt holds afterwards, which is "mine" only
        // after a replacement.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("takenContents");
        QTest::newRow("use new name") << 0 << "taken_1.txt" << "other";
        QTest::newRow("replace") << 1 << "taken.txt" << "mine";
        QTest::newRow("cancel") << 2 << "mine.txt" << "other";
    }
    void renameExternal()
    {
        QFETCH(int, answer);
        QFETCH(QString, expectedName);
        QFETCH(QString, takenContents);
        external(11, "mine.txt", "mine");
        QFile taken(fx->dir.filePath("taken.txt"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("other");
        taken.close();
        show(FilesFixture::rangeQuery(11, 11));
        RecordingPrompter prompter;
        prompter.choiceAnswers << answer;
        // The spaces around the name are cut off before it is used, as the question below names
        // taken.txt without them. Cancelling is the one answer for which setData returns false.
        QVERIFY(model->setData(model->index(0, model->columnOf(File::NameKind)), " taken.txt ") == (answer != 2));
        QCOMPARE(prompter.all().value(0).title, QString("File Extraction"));
        QCOMPARE(prompter.all().value(0).text,
                 QString("There is already a file named taken.txt in folder %1. Do you instead want to rename the "
                         "file to taken_1.txt?")
                     .arg(fx->dir.path()));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=11;"), expectedName);
        const QString path = fx->dir.filePath(expectedName);
        QCOMPARE(dbText("SELECT path FROM file_paths WHERE path_id=(SELECT storage_id FROM files WHERE file_id=11);"),
                 path);
        QCOMPARE(readAll(path), QString("mine"));
        QCOMPARE(readAll(fx->dir.filePath("taken.txt")), takenContents);
        QCOMPARE(FileCache::fileAt(11)->name, expectedName);
        QCOMPARE(FileCache::fileAt(11)->absolutePath.toString(), path);
        // Only the answer "Replace" may leave a file with such a name in the folder; the other two
        // must not have moved anything aside.
        if (answer != 1)
            QCOMPARE(QDir(fx->dir.path()).entryList({"*.replaced*"}, QDir::Files), QStringList());
    }

    // Renaming a linked file onto a file that must stay (a file of the open database, under
    // its own name or as a hard link, or another file that this database links, also
    // through another spelling of its folder) asks without "Replace", says why, and either
    // takes the new name or changes nothing; the file in the way is never touched.
    void renameNeverReplacesKeptFiles_data()
    {
        QTest::addColumn<QString>("kind");
        // Without "Replace" there are two buttons, so "Cancel" is at position 1 here and not at 2
        // as in renameExternal.
        QTest::addColumn<int>("answer");
        for (const char* kind : {"database", "hard link", "linked file", "linked through a folder link", "missing linked file"}) {
            QTest::newRow(qPrintable(QString("%1, new name").arg(kind))) << QString(kind) << 0;
            QTest::newRow(qPrintable(QString("%1, cancel").arg(kind))) << QString(kind) << 1;
        }
    }
    void renameNeverReplacesKeptFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, answer);
        QString taken = "taken.jpg";
        external(11, "mine.jpg", "mine");
        if (kind == "database") {
            taken = QFileInfo(fx->path).fileName();
        } else if (kind == "hard link") {
            // A second name for the same file on disk. Comparing paths would not recognise it as
            // the database; only the identity of the file does.
            taken = "alias.tov";
            QVERIFY(::link(QFile::encodeName(fx->path).constData(), QFile::encodeName(fx->dir.filePath(taken)).constData()) == 0);
        } else {
            external(12, taken, "other");
            // The name in the database now differs from the one on disk, so the reason given to
            // the user can be told to come from the record: it must say holiday.jpg, not
            // taken.jpg.
            fx->run("UPDATE files SET file_name='holiday.jpg' WHERE file_id=12;");
            if (kind == "linked through a folder link") {
                // The link "via" leads to the folder that holds it, so via/taken.jpg and taken.jpg
                // are one file under two paths, and only the first is recorded.
                QVERIFY(QFile::link(fx->dir.path(), fx->dir.filePath("via")));
                fx->run("UPDATE file_paths SET path=? WHERE path_id=(SELECT storage_id FROM files WHERE file_id=12);",
                        {fx->dir.filePath("via/" + taken)});
            } else if (kind == "missing linked file") {
                // The recorded path stays while the file is gone. Its place must not be taken, or
                // the record of file 12 would lead to the bytes of file 11.
                QVERIFY(QFile::remove(fx->dir.filePath(taken)));
            }
        }
        const QString inWay = fx->dir.filePath(taken);
        struct stat before;
        // Only the missing linked file gives false here; the state after the rename is compared
        // with this, so the test also notices a file that has newly appeared in that place.
        const bool present = ::stat(QFile::encodeName(inWay).constData(), &before) == 0;
        show(FilesFixture::rangeQuery(11, 11));
        RecordingPrompter prompter;
        prompter.choiceAnswers << answer;
        QCOMPARE(model->setData(model->index(0, model->columnOf(File::NameKind)), taken), answer == 0);
        QCOMPARE(prompter.count(), 1);
        const auto shown = prompter.all().first();
        QCOMPARE(shown.buttons, (QStringList{"Use New Name", "Cancel"}));
        QVERIFY2(shown.text.contains(kind.startsWith("database") || kind == "hard link"
                                         ? QString("a database that this program has open")
                                         : QString("this database links it as the file \"holiday.jpg\"")),
                 qPrintable(shown.text));
        // The proposed name is read from the question itself: from a text ending in "rename the
        // file to taken_1.jpg?" the part after the separator is "taken_1.jpg?", and chopping one
        // character removes the question mark.
        const QString expected = answer == 0 ? shown.text.section(" rename the file to ", 1).chopped(1) : "mine.jpg";
        QVERIFY(expected != taken);
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=11;"), expected);
        QCOMPARE(dbText("SELECT path FROM file_paths WHERE path_id=(SELECT storage_id FROM files WHERE file_id=11);"),
                 fx->dir.filePath(expected));
        QCOMPARE(readAll(fx->dir.filePath(expected)), QString("mine"));
        // The file in the way is the very file it was; nothing was moved aside.
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(inWay).constData(), &after) == 0, present);
        if (present) {
            // Inode and device together identify a file, so a copy with equal contents put in its
            // place would be noticed too.
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(after.st_dev, before.st_dev);
        }
        if (kind.startsWith("linked"))
            QCOMPARE(readAll(inWay), QString("other"));
        QCOMPARE(QDir(fx->dir.path()).entryList({"*.replaced*"}, QDir::Files), QStringList());
        // The three tags from init can still be read, so the open database works as before.
        QCOMPARE(dbText("SELECT COUNT(*) FROM tags;"), QString("3"));
    }

    // A linked file that is itself a file of the open database is not renamed at all.
    void renameRefusesTheDatabaseItself()
    {
        FilesFixture::Row row;
        row.name = QFileInfo(fx->path).fileName();
        row.internal = false;
        row.absolutePath = fx->path;
        row.relativePath = row.name;
        fx->addFile(13, row);
        show(FilesFixture::rangeQuery(13, 13));
        RecordingPrompter prompter;
        // Calls setFileName directly instead of through a cell. The new name is free, so the
        // refusal comes from the file that is being renamed and not from one in the way.
        QVERIFY(!model->setFileName(FileCache::fileAt(13), "moved.tov"));
        QCOMPARE(prompter.count(), 1);
        QVERIFY2(prompter.all().first().text.contains("a database that this program has open"),
                 qPrintable(prompter.all().first().text));
        QVERIFY(QFileInfo::exists(fx->path));
        QVERIFY(!QFileInfo::exists(fx->dir.filePath("moved.tov")));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=13;"), row.name);
    }

    void renameKeepsDiskAndDatabaseTogether()
    {
        external(11, "mine.txt", "mine");
        external(12, "gone.txt", "gone");
        show(FilesFixture::rangeQuery(11, 12));
        RecordingPrompter prompter;
        // The database refuses the new path: the file gets its old name back.
        fx->run("CREATE TRIGGER refuse BEFORE UPDATE ON file_paths BEGIN SELECT RAISE(ABORT, 'refused'); END;");
        // File and record must agree after a failure on either side. Here the disk could be
        // renamed but the new path cannot be recorded, so disk, database and cache must all show
        // the old name.
        QVERIFY(!model->setFileName(FileCache::fileAt(11), "new.txt"));
        QCOMPARE(readAll(fx->dir.filePath("mine.txt")), QString("mine"));
        QVERIFY(!QFile::exists(fx->dir.filePath("new.txt")));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=11;"), QString("mine.txt"));
        QCOMPARE(FileCache::fileAt(11)->name, QString("mine.txt"));
        // The rename on disk fails (the file is gone): the database is unchanged.
        fx->run("DROP TRIGGER refuse;");
        QVERIFY(QFile::remove(fx->dir.filePath("gone.txt")));
        QVERIFY(!model->setFileName(FileCache::fileAt(12), "new.txt"));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=12;"), QString("gone.txt"));
        // One message for each of the two failures.
        QCOMPARE(prompter.count(), 2);
    }

    void renameRefusesFolderParts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("folder part") << "a/b";
        QTest::newRow("backslash") << "a\\b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("spaces only") << "   ";
    }
    void renameRefusesFolderParts()
    {
        QFETCH(QString, name);
        show(FilesFixture::rangeQuery(1, 1));
        RecordingPrompter prompter;
        QVERIFY(!model->setData(model->index(0, model->columnOf(File::NameKind)), name));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=1;"), QString("f1.txt"));
        // Every name in the table meets one of these conditions: a slash, a backslash, a leading
        // dot, or nothing left after trimming. Each row therefore expects exactly one message.
        QCOMPARE(prompter.count(), name.trimmed().isEmpty() || name.contains('/') || name.contains('\\')
                                           || name.trimmed().startsWith('.')
                                       ? 1
                                       : 0);
    }

    void renameInternal()
    {
        show(FilesFixture::rangeQuery(1, 1));
        QVERIFY(model->setData(model->index(0, model->columnOf(File::NameKind)), "renamed.txt"));
        QCOMPARE(dbText("SELECT file_name FROM files WHERE file_id=1;"), QString("renamed.txt"));
        QCOMPARE(model->data(model->index(0, model->columnOf(File::NameKind))).toString(), QString("renamed.txt"));
    }

    // A rename to another extension shows the new type at once, in the row that the views
    // repaint; a linked file whose new name was taken shows the type of the name it got.
    void renameToAnotherExtensionChangesTheType_data()
    {
        QTest::addColumn<bool>("internal");
        QTest::addColumn<bool>("taken");
        QTest::newRow("stored file") << true << false;
        QTest::newRow("linked file") << false << false;
        QTest::newRow("linked file, name taken") << false << true;
    }
    void renameToAnotherExtensionChangesTheType()
    {
        QFETCH(bool, internal);
        QFETCH(bool, taken);
        id file = 1;
        if (!internal)
            file = external(11, "b.txt", "mine");
        if (taken) {
            QFile other(fx->dir.filePath("c.png"));
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("other");
            other.close();
        }
        show(FilesFixture::rangeQuery(file, file));
        const QModelIndex type = model->index(0, model->columnOf(File::TypeKind));
        QCOMPARE(model->data(type).toString(), QString(".txt"));
        RecordingPrompter prompter;
        // Used only in the row where the name is taken; the other two renames ask nothing and
        // leave the answer in the queue.
        prompter.choiceAnswers << 0;
        QSignalSpy changed(model.get(), &ContentsModel::dataChanged);
        QVERIFY(model->setData(model->index(0, model->columnOf(File::NameKind)), "c.png"));
        // The number goes before the extension, so the type is .png also for the name that the
        // file got instead.
        const QString expectedName = taken ? "c_1.png" : "c.png";
        QCOMPARE(dbText(QString("SELECT file_name FROM files WHERE file_id=%1;").arg(file)), expectedName);
        QCOMPARE(model->data(type).toString(), QString(".png"));
        QCOMPARE(FileCache::fileAt(file)->type, QString(".png"));
        bool repainted = false;
        // One signal may cover a block of cells, with its top left and bottom right corners as
        // arguments. It is therefore enough that some block contains row 0 and the type column.
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex from = signal.at(0).toModelIndex();
            const QModelIndex to = signal.at(1).toModelIndex();
            repainted |= from.row() <= 0 && to.row() >= 0 && from.column() <= type.column() && to.column() >= type.column();
        }
        QVERIFY(repainted);
    }

    void descriptionOfFileNotShown()
    {
        show(FilesFixture::rangeQuery(1, 1));
        // Puts the record of file 4 into the cache although the view shows only file 1, so the
        // description has a record to change but no row.
        FileLoadingThread::loadFile(4, sharedDatabase);
        model->updateDescription(4, "described");
        QCOMPARE(dbText("SELECT file_description FROM files WHERE file_id=4;"), QString("described"));
        QCOMPARE(FileCache::fileAt(4)->description, QString("described"));
        QCOMPARE(model->rowCount(), 1);
    }

    void dropOfFileIdsAndPaths()
    {
        show(buildContentsQuery(listPair({3}, {}), true, {}));
        QCOMPARE(model->rowIds(), idList{4});
        QByteArray received;
        // Plays the tag side of a drop: it gives the dropped files tag c, the one the open query
        // requires, and returns their ids. That link is what brings files 5 and 6 into the rows.
        links->requirements = [&](const QByteArray& payload) {
            received = payload;
            const idList files = decodeFileIds(payload);
            linkAndUnlinkFiles(files, {3}, {});
            return files;
        };
        QMimeData data;
        // Both formats travel in one drop: ids of files already in the database, and paths of
        // files to add.
        data.setData(ContentsModel::fileIdsMimeType, ContentsModel::encodeFileIds({6, 5}));
        data.setData("text/uri-list", "file:///tmp/x\r\n");
        QSignalSpy add(model.get(), &ContentsModel::addFilesUnderCurrent);
        // Row and column -1 with an invalid parent are Qt's way of saying that the drop fell on
        // the view as a whole and not on a row.
        QVERIFY(model->dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
        // Each id takes eight bytes with the highest first, and the order given is kept: 6, then
        // 5.
        QCOMPARE(received, QByteArray::fromHex("00000000000000060000000000000005"));
        QCOMPARE(add.value(0).value(0).toByteArray(), QByteArray("file:///tmp/x\r\n"));
        // New rows come at the end.
        QCOMPARE(model->rowIds().value(0), id(4));
        QCOMPARE(sortedRows(), (idList{4, 5, 6}));
        // With an open node the node takes the drop.
        bool nodeTook = false;
        // The assignment is also the return value, so the double reports the drop as taken. The
        // requirements callback must then not run, which the emptied payload shows.
        links->dropOnNode = [&](const QByteArray&) { return nodeTook = true; };
        received.clear();
        QVERIFY(model->dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
        QVERIFY(nodeTook);
        QVERIFY(received.isEmpty());
    }

    void showManipulatedFiles()
    {
        // No query: the new records are cached and no row is added.
        File* record = new File(50, 1, 0, 0, 1, false, "n.txt", "", "C1", "", "");
        model->showManipulatedFiles({}, {record});
        QCOMPARE(FileCache::sharedFileAt(50).data(), record);
        // The cache owns the record once, also when it is handed over again.
        model->showManipulatedFiles({}, {record});
        // Handing over the same pointer again must neither delete the record nor count it as a
        // second owner, or the cache would be left with a freed object.
        QCOMPARE(FileCache::sharedFileAt(50).data(), record);
        QCOMPARE(FileCache::sharedFileAt(50)->name, QString("n.txt"));
        QCOMPARE(model->rowCount(), 0);
        show(buildContentsQuery(listPair({3}, {}), true, {}));
        // File 6 now meets the open query, and naming it to the model adds its row after the one
        // that is already shown.
        fx->link(6, 3);
        model->showManipulatedFiles({6}, {});
        QCOMPARE(model->rowIds(), (idList{4, 6}));
    }

    void exportTarget()
    {
        QSettings().setValue("MainWindow/lastDBdir", "/start");
        QString seenFolder, seenFilter;
        QString answer;
        RecordingPrompter prompter;
        prompter.saveAnswer = [&](const QString& caption, const QString& folder, const QString& filter) {
            seenFolder = folder;
            seenFilter = filter;
            // A call with another caption would return this text as the chosen path, so the
            // comparisons below would fail and show it.
            return caption == "Export Target" ? answer : QString("wrong caption");
        };
        // The answer is still empty, as after a cancelled dialog: no target is returned and the
        // remembered folder must stay /start.
        QCOMPARE(getExportTarget("*.csv"), QString());
        QCOMPARE(seenFolder, QString("/start"));
        QCOMPARE(seenFilter, QString("*.csv"));
        QCOMPARE(QSettings().value("MainWindow/lastDBdir").toString(), QString("/start"));
        answer = fx->dir.filePath("out.csv");
        QCOMPARE(getExportTarget("*.csv"), answer);
        // A chosen target makes its folder, without the file name, the start of the next dialog.
        QCOMPARE(QSettings().value("MainWindow/lastDBdir").toString(), fx->dir.path());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included after it.
TOVIK_TEST_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
