/*
 * Checks the File record and the two text holders it builds on, SharedPath and ShortText. A record
 * derives its type and kind from its name, on construction and again on a rename, and hands its
 * values out through data() by column number. The holders must read back exactly like the QString
 * they were given, null state included, while paths share their folder and name buffers between
 * records. Slots ending in _data fill a table, and Qt Test runs the slot of the same name once per
 * row, which fetches its columns with QFETCH.
 */
#include "testmain.h"

#include <QFile>
#include <QTemporaryDir>

#include "files/file.h"

class TestFile : public QObject
{
    Q_OBJECT
private slots:
    // The expected type is the text from the last dot on, with its upper and lower case kept. The
    // kind ignores case, so "Report.PDF" gives ".PDF" but still kind 1.
    void typeAndKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("kind");
        QTest::newRow("upper-case pdf") << "Report.PDF" << ".PDF" << 1;
        QTest::newRow("mov") << "clip.MOV" << ".MOV" << 5;
        // Kind 4 covers mp4 as well as mp3, wav and m4a, while mov, avi and wmv are kind 5.
        QTest::newRow("mp4 is sound") << "song.mp4" << ".mp4" << 4;
        QTest::newRow("mp3") << "a.mp3" << ".mp3" << 4;
        QTest::newRow("wav") << "a.WAV" << ".WAV" << 4;
        QTest::newRow("m4a") << "a.m4a" << ".m4a" << 4;
        QTest::newRow("avi") << "a.avi" << ".avi" << 5;
        QTest::newRow("wmv") << "a.wmv" << ".wmv" << 5;
        QTest::newRow("xls") << "sheet.xls" << ".xls" << 3;
        // The whole extension counts, not its beginning: ".xls" is kind 3, but ".xlsx" falls back
        // to 0. For documents both ".doc" and ".docx" are listed as kind 2.
        QTest::newRow("xlsx is paper") << "sheet.xlsx" << ".xlsx" << 0;
        QTest::newRow("docx") << "letter.Docx" << ".Docx" << 2;
        QTest::newRow("doc") << "letter.doc" << ".doc" << 2;
        QTest::newRow("two dots") << "archive.tar.gz" << ".gz" << 0;
        // Without a dot the type is a single "." rather than an empty text. A name ending in a dot
        // and an empty name give the same result.
        QTest::newRow("no dot") << "README" << "." << 0;
        QTest::newRow("trailing dot") << "name." << "." << 0;
        // A leading dot is treated like any other last dot, so the whole name becomes the type.
        QTest::newRow("hidden style") << ".profile" << ".profile" << 0;
        QTest::newRow("pdf inside name only") << "pdf.txt" << ".txt" << 0;
        QTest::newRow("empty") << "" << "." << 0;
    }
    void typeAndKind()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(int, kind);
        File f(1, 0, 0, 0, 0, false, name, QString(), QString(), QString(), QString());
        QCOMPARE(f.type, type);
        QCOMPARE(f.kind, kind);
        QCOMPARE(f.data(File::TypeKind).toString(), type);
        // The static function has to agree with the kind the constructor stored, since both answer
        // for the same name.
        QCOMPARE(File::kindOfName(name), kind);
    }

    void dataKinds()
    {
        // The numbers are, in order, id, size, addition time, modification time and load id. The
        // flag says whether there is a thumbnail, and the texts are name, description, id code,
        // absolute path and relative path.
        File f(42, 1234, 0, 86400, 7, true, "n.txt", "desc", "ABC1234", "/abs/n.txt", "rel/n.txt");
        QCOMPARE(f.data(File::NameKind).toString(), QString("n.txt"));
        QCOMPARE(f.data(File::DescriptionKind).toString(), QString("desc"));
        QCOMPARE(f.data(File::AdditionDateKind).toDateTime(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
        // Times are seconds since 1970 in UTC, so 86400 is exactly one day and reads as 2 January
        // 1970.
        QCOMPARE(f.data(File::ModificationDateKind).toDateTime(), QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
        // The variant's own type is checked apart from its value, because toULongLong() would also
        // convert an int or a text.
        QCOMPARE(f.data(File::SizeKind).userType(), int(QMetaType::ULongLong));
        QCOMPARE(f.data(File::SizeKind).toULongLong(), 1234ull);
        QCOMPARE(f.data(File::LoadIdKind).toULongLong(), 7ull);
        QCOMPARE(f.data(File::IdCodeKind).toString(), QString("ABC1234"));
        QCOMPARE(f.data(File::TagsKind).toStringList(), QStringList());
        // toStringList() of an invalid variant is an empty list too, so only this check shows that
        // tags give a real, empty value.
        QVERIFY(f.data(File::TagsKind).isValid());
        QCOMPARE(f.data(File::AbsolutePathKind).toString(), QString("/abs/n.txt"));
        QCOMPARE(f.data(File::RelativePathKind).toString(), QString("rel/n.txt"));
        QVERIFY(f.hasThumbnail);
        QCOMPARE(f.id, id(42));

        // An expected message must be announced before the call that prints it, and each
        // announcement covers one message. The test fails if the message does not come. The
        // thumbnail column is answered like the out-of-range numbers 12 and -1: with an invalid
        // variant.
        QTest::ignoreMessage(QtDebugMsg, "File::data(): Unknown data type!");
        QVERIFY(!f.data(File::ThumbnailKind).isValid());
        QTest::ignoreMessage(QtDebugMsg, "File::data(): Unknown data type!");
        QVERIFY(!f.data(12).isValid());
        QTest::ignoreMessage(QtDebugMsg, "File::data(): Unknown data type!");
        QVERIFY(!f.data(-1).isValid());
    }

    void datesAreUnsigned32BitSeconds()
    {
        // Read as a signed 32-bit number, 0xFFFFFFFF would be -1, one second before 1970. Unsigned
        // it is 4294967295 seconds, or 4294967295000 milliseconds, which is why the product below
        // is formed in qint64.
        File f(1, 0, 0xFFFFFFFFu, 1, 0, false, "a", "", "", "", "");
        QCOMPARE(f.added().toMSecsSinceEpoch(), qint64(0xFFFFFFFFu) * 1000);
        QCOMPARE(f.modified().toMSecsSinceEpoch(), qint64(1000));
    }

    void headers()
    {
        // The order matters: the position in this list is the column number passed to
        // headerText(). The twelve texts fill columns 0 to 11, so 12 is the first number past the
        // end and gives an empty text.
        const QStringList expected = {"Name", "Description", "Thumbnail", "Addition Date", "Modification Date",
                                      "Size", "LoadID", "ID Code", "Type", "Tags", "Absolute storage Location",
                                      "Relative storage Location"};
        for (int k = 0; k < expected.size(); ++k)
            QCOMPARE(File::headerText(k), expected.at(k));
        QVERIFY(File::headerText(12).isEmpty());
    }

    void setData()
    {
        File f(1, 0, 0, 0, 0, false, "old.pdf", "d", "", "/a", "r");
        f.setData(File::AbsolutePathKind, "/new");
        QCOMPARE(f.absolutePath.toString(), QString("/new"));
        // Setting one path must leave the other alone, although both belong to the same record.
        QCOMPARE(f.relativePath.toString(), QString("r"));
        f.setData(File::RelativePathKind, "r2");
        QCOMPARE(f.relativePath.toString(), QString("r2"));
        f.setData(File::DescriptionKind, "d2");
        QCOMPARE(f.description, QString("d2"));
        // The addition date and the id code cannot be edited through setData(): the calls are
        // ignored, so the date stays 0 and the code stays empty.
        f.setData(File::AdditionDateKind, "text");
        f.setData(File::IdCodeKind, "text");
        QCOMPARE(f.added().toMSecsSinceEpoch(), qint64(0));
        QVERIFY(f.idCode.isEmpty());
    }

    // A new name brings its own type and kind, as a newly loaded record of that name has.
    void renameDetectsTypeAgain_data()
    {
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("kind");
        QTest::newRow("document to document") << "old.pdf" << "new.doc" << ".doc" << 2;
        QTest::newRow("text to picture") << "b.txt" << "c_1.png" << ".png" << 0;
        // The kind has to fall back as well: a leftover 3 from ".xls" would keep the renamed
        // record classed as a sheet.
        QTest::newRow("sheet to no extension") << "s.xls" << "plain" << "." << 0;
        QTest::newRow("no extension to film") << "plain" << "clip.MOV" << ".MOV" << 5;
    }
    void renameDetectsTypeAgain()
    {
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(QString, type);
        QFETCH(int, kind);
        File f(1, 0, 0, 0, 0, false, oldName, "d", "", "/a", "r");
        f.setData(File::NameKind, newName);
        QCOMPARE(f.name, newName);
        QCOMPARE(f.type, type);
        // The field and the column are both read, so neither can go on showing the old type after
        // the rename.
        QCOMPARE(f.data(File::TypeKind).toString(), type);
        QCOMPARE(f.kind, kind);
    }

    // The name beside each path matters because a path can share its last segment with the
    // record's name. Rows where the two match and rows where they don't must all give back the
    // path unchanged.
    void pathsKeepTheirText_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("null") << QString() << "a";
        QTest::newRow("empty") << QString("") << "a";
        QTest::newRow("no slash") << "n.txt" << "n.txt";
        QTest::newRow("root") << "/" << "";
        QTest::newRow("below the root") << "/n.txt" << "n.txt";
        // The name stands just before the final slash here, so it is not the end of the text, and
        // the slash must not get lost.
        QTest::newRow("trailing slash") << "/a/b/" << "b";
        QTest::newRow("doubled slashes") << "//a//n.txt" << "n.txt";
        QTest::newRow("leaf is the name") << "/work/part-000/doc 0005001.pdf" << "doc 0005001.pdf";
        QTest::newRow("leaf is not the name") << "files/part-000/other.pdf" << "doc.pdf";
        // The name has 7 characters and the whole path only 5, so looking for the name at the
        // path's end would start at position -2.
        QTest::newRow("name is longer") << "a/doc" << "doc.pdf";
        QTest::newRow("parent steps") << "../up/x" << "x";
        // The euro sign and the character after the space do not fit in 8 bits, so storing one
        // byte per character would lose them.
        QTest::newRow("not Latin-1") << QString::fromUtf8("/d\u00e9j\u00e0/\u20ac \u65e5.txt") << QString::fromUtf8("\u20ac \u65e5.txt");
    }
    void pathsKeepTheirText()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        // A copy of its own, as read from a row.
        const SharedPath shared(path.isNull() ? QString() : QString(path.constData(), path.size()), name);
        QCOMPARE(shared.toString(), path);
        // QString treats null and empty as equal, so the comparison above cannot tell them apart
        // and the null state is compared by itself.
        QCOMPARE(shared.toString().isNull(), path.isNull());
        QCOMPARE(shared.isNull(), path.isNull());
        QCOMPARE(shared.isEmpty(), path.isEmpty());
        QCOMPARE(QString(shared), path);
        QVERIFY(shared == path);
        QVERIFY(path == shared);
        QVERIFY(!(shared != path));
        // The right side is built without a name. Equality must depend on the text alone, not on
        // how a path was split or what it shares.
        QVERIFY(shared == SharedPath(path));
        const QString other = path + QLatin1Char('x');
        QVERIFY(shared != other);
        QVERIFY(other != shared);
        QVERIFY(shared != SharedPath(other));
        // An empty path has no first character to change.
        if (!path.isEmpty()) {
            QString changedFolder = path;
            // Picking 'r' when the path already starts with 'q' makes sure the text really
            // changes. The length stays the same, so comparing lengths or, for most rows, last
            // segments alone would miss the difference.
            changedFolder[0] = QLatin1Char(path.at(0) == QLatin1Char('q') ? 'r' : 'q');
            QVERIFY(shared != changedFolder);
            QVERIFY(shared != SharedPath(changedFolder));
        }

        File record(1, 0, 0, 0, 0, false, name, QString(), QString(), path, path);
        QCOMPARE(record.data(File::AbsolutePathKind).toString(), path);
        QCOMPARE(record.data(File::RelativePathKind).toString(), path);
        // Both paths began with the same text and may share buffers, so this change must not show
        // through in the absolute path checked below.
        record.setData(File::RelativePathKind, path + "/y");
        QCOMPARE(record.data(File::RelativePathKind).toString(), path + "/y");
        QCOMPARE(record.data(File::AbsolutePathKind).toString(), path);
    }

    void recordsShareFoldersAndNames()
    {
        // Each text arrives as a string of its own, as read from a row.
        auto fresh = [](const QString& text) { return QString(text.constData(), text.size()); };
        const QString folder = "/data/linked/part-000/";
        File a(1, 0, 0, 0, 0, false, fresh("a.pdf"), "", "C1", fresh(folder + "a.pdf"), fresh("part-000/a.pdf"));
        File b(2, 0, 0, 0, 0, false, fresh("b.pdf"), "", "C2", fresh(folder + "b.pdf"), fresh("part-000/b.pdf"));
        // The folder part keeps its closing slash, so folder and last segment joined give the full
        // path.
        QCOMPARE(a.absolutePath.folderPart(), folder);
        // Comparing constData() compares addresses, not characters: equal addresses mean one
        // buffer serves both records. As the inputs were deep copies, the sharing can only have
        // come from the records themselves.
        QCOMPARE(a.absolutePath.folderPart().constData(), b.absolutePath.folderPart().constData());
        QCOMPARE(a.relativePath.folderPart().constData(), b.relativePath.folderPart().constData());
        QCOMPARE(a.absolutePath.lastSegment().constData(), a.name.constData());
        QCOMPARE(a.relativePath.lastSegment().constData(), a.name.constData());

        // A rename leaves the paths as they were; a new path shares the new name.
        a.setData(File::NameKind, "c.pdf");
        QCOMPARE(a.absolutePath.toString(), folder + "a.pdf");
        a.setData(File::AbsolutePathKind, "/elsewhere/c.pdf");
        QCOMPARE(a.absolutePath.toString(), QString("/elsewhere/c.pdf"));
        QCOMPARE(a.absolutePath.lastSegment().constData(), a.name.constData());
        QCOMPARE(a.relativePath.toString(), QString("part-000/a.pdf"));
    }

    // Lengths 7 and 8 are tried next to each other, along with null, empty and long texts. The
    // other rows cover characters within and beyond 8 bits.
    void shortTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QString();
        QTest::newRow("empty") << QString("");
        QTest::newRow("one") << "x";
        QTest::newRow("id code") << "00003ux";
        QTest::newRow("eight") << "ABCD1234";
        QTest::newRow("long") << "a code much longer than seven";
        QTest::newRow("Latin-1") << QString::fromUtf8("\u00e9\u00ff\u00e0");
        QTest::newRow("beyond Latin-1") << QString::fromUtf8("\u20ac1");
        // The text starts with a zero character and has length 3. Taking zero as the end of the
        // text would make it look empty.
        QTest::newRow("zero character") << QString(QChar(0)) + "ab";
    }
    void shortTexts()
    {
        QFETCH(QString, text);
        const ShortText kept(text);
        QCOMPARE(kept.toString(), text);
        QCOMPARE(kept.toString().isNull(), text.isNull());
        QCOMPARE(kept.isNull(), text.isNull());
        QCOMPARE(kept.isEmpty(), text.isEmpty());
        QVERIFY(kept == text);
        QVERIFY(text == kept);
        QVERIFY(kept != text + "y");

        ShortText copy(kept);
        QCOMPARE(copy.toString(), text);
        // The target already holds a different, longer text, so the assignment has to replace
        // content rather than fill an empty object.
        ShortText assigned("other text of some length");
        assigned = kept;
        QCOMPARE(assigned.toString(), text);
        ShortText moved(std::move(copy));
        QCOMPARE(moved.toString(), text);
        assigned = std::move(moved);
        QCOMPARE(assigned.toString(), text);
        // Self-assignment must keep the text; releasing the old content before copying would
        // destroy the source.
        assigned = assigned;
        QCOMPARE(assigned.toString(), text);

        File record(1, 0, 0, 0, 0, false, "n", "", text, "", "");
        QCOMPARE(record.data(File::IdCodeKind).toString(), text);
    }

    void fromDisk()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("movie.avi");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
        file.close();
        const QDateTime diskTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        // setFileTime() needs an open file. The time is set only after the content was written and
        // closed, since a later write would stamp the current time over it.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(diskTime, QFileDevice::FileModificationTime));
        file.close();

        // Size, name and modification time come from the file on disk, so the QFileInfo is made
        // after the file is closed. The load id is 3, and the addition time of 100 seconds reads
        // as 100000 milliseconds.
        File f(QFileInfo(path), 9, 3, 100, "ID00001", false, path, "movie.avi");
        QCOMPARE(f.size, 5ull);
        QCOMPARE(f.name, QString("movie.avi"));
        // A record made from disk has an empty description, not a null one, and comparing with ""
        // would not show the difference.
        QVERIFY(!f.description.isNull());
        QVERIFY(f.description.isEmpty());
        QCOMPARE(f.added().toMSecsSinceEpoch(), qint64(100000));
        QCOMPARE(f.modified(), diskTime);
        QCOMPARE(f.kind, 5);
        QCOMPARE(f.loadId, 3ull);
    }
};

TOVIK_TEST_MAIN(TestFile)
#include "tst_file.moc"
