/*
 * Checks how database specifiers and server details compare, print, lose their password and are
 * stored, and how a local path is made whole. The storage tests write the expected bytes field by
 * field and compare them with what the stream operators produce, so a changed order, width or null
 * rule shows up. Several of them then read bytes into a target that already holds other values, to
 * tell a replaced target from one left alone. Equality of details ignores the password, so the
 * tests check that field separately where it matters.
 */
#include "testmain.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QQueue>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "database/dbdetails.h"
#include "database/dbspecifier.h"
#include "database/dbspecifierlackingpassword.h"

namespace {

// Uses the stream's default version, as the hand-written expectations do, so the two sides differ
// only when the written fields differ.
template <typename T>
QByteArray streamed(const T& value)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << value;
    return bytes;
}

// The details as the stored form lays them out, written field by field.
void writeDetailsFields(QDataStream& out, bool present, const QString& host, qint32 port,
                        const QString& database, const QString& user, const QString& password)
{
    // The stream holds no field names, so order and width are the format: one byte for the flag,
    // four for the port, and for a text a four-byte length before its UTF-16 characters. A null
    // text is the length marker 0xFFFFFFFF alone.
    out << present << host << port << database << user << password;
}

// Takes raw values rather than a specifier, so it can also build entries with a type number that
// the reader refuses, such as 2. The defaults suit an entry without server details.
QByteArray entryBytes(bool isNull, qint16 type, const QString& path, bool present,
                      const QString& host = QString(), qint32 port = 0,
                      const QString& database = QString(), const QString& user = QString())
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << isNull << type << path;
    // The password field is always written as a null text.
    writeDetailsFields(out, present, host, port, database, user, QString());
    return bytes;
}

// ignoreMessage compares the whole text, so the line break at the end belongs to it.
const char* const invalidTypeLog = "ERROR deserialising DBSpecifier: Database specifier type not valid!\n";

} // namespace

class TestSpecifiers : public QObject
{
    Q_OBJECT
private slots:
    void detailsEquality_data();
    void detailsEquality();
    void withoutPassword();
    void textForms_data();
    void textForms();
    void lackingPasswordConstruction();
    void lackingPasswordEquality_data();
    void lackingPasswordEquality();
    void detailsStreamBytes();
    void entryStreamBytes_data();
    void entryStreamBytes();
    void storedServerEntryHoldsNoPassword();
    void invalidTypeLeavesTargetUnchanged();
    void nullEntryWithInvalidTypeReadsAsNull();
    void truncatedEntryLeavesTargetUnchanged();
    void recentQueueRoundTrip();
    void wholePathNamesTheFileTheKernelOpens_data();
    void wholePathNamesTheFileTheKernelOpens();
};

void TestSpecifiers::detailsEquality_data()
{
    QTest::addColumn<DBDetails>("a");
    QTest::addColumn<DBDetails>("b");
    QTest::addColumn<bool>("equal");
    const DBDetails base("h", 5432, "d", "u", "p1");
    // Because this pair counts as equal, a QCOMPARE of two details says nothing about their
    // passwords.
    QTest::newRow("only password differs") << base << DBDetails("h", 5432, "d", "u", "other") << true;
    QTest::newRow("both null") << DBDetails() << DBDetails() << true;
    QTest::newRow("null against value") << DBDetails() << base << false;
    QTest::newRow("value against null") << base << DBDetails() << false;
    // Empty texts and port 0 are still a value: the null flag takes part in the comparison by
    // itself.
    QTest::newRow("null against empty value") << DBDetails() << DBDetails("", 0, "", "", "") << false;
    // Host names are compared with case, so "H" is another host than "h".
    QTest::newRow("host") << base << DBDetails("H", 5432, "d", "u", "p1") << false;
    QTest::newRow("port") << base << DBDetails("h", 5433, "d", "u", "p1") << false;
    QTest::newRow("database") << base << DBDetails("h", 5432, "e", "u", "p1") << false;
    QTest::newRow("user") << base << DBDetails("h", 5432, "d", "v", "p1") << false;
}

void TestSpecifiers::detailsEquality()
{
    QFETCH(DBDetails, a);
    QFETCH(DBDetails, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(a != b, !equal);
}

void TestSpecifiers::withoutPassword()
{
    // Stripping a null value gives one that is no longer null, so code that needs to know about
    // null must ask before it calls withoutPassword.
    const DBDetails fromNull = DBDetails().withoutPassword();
    QVERIFY(!fromNull.isNull);
    QVERIFY(fromNull.password.isEmpty());

    const DBDetails full("h", 5432, "d", "u", "secret");
    const DBDetails stripped = full.withoutPassword();
    QVERIFY(!stripped.isNull);
    QCOMPARE(stripped.host, QString("h"));
    QCOMPARE(stripped.port, 5432);
    QCOMPARE(stripped.databaseName, QString("d"));
    QCOMPARE(stripped.userName, QString("u"));
    QVERIFY(stripped.password.isEmpty());
    QCOMPARE(full.password, QString("secret")); // the original is untouched
}

void TestSpecifiers::textForms_data()
{
    QTest::addColumn<DBSpecifier>("specifier");
    QTest::addColumn<QString>("text");
    // Not null, yet neither a file nor a server: such a specifier gives an empty text, while a
    // null one gives a sentence.
    DBSpecifier noType;
    noType.isNull = false;
    QTest::newRow("null") << DBSpecifier() << "No database specified";
    QTest::newRow("local") << DBSpecifier(QString("/data/db/files.tov")) << "'/data/db/files.tov'";
    // The text names host, port and database; user and password stay out of it.
    QTest::newRow("server") << DBSpecifier(DBDetails("h", 5432, "d", "u", "p")) << "h:5432, d";
    QTest::newRow("other type") << noType << "";
    QTest::newRow("lacking password, server")
        << DBSpecifier(DBSpecifierLackingPassword(DBDetails("srv", 7, "db", "u", "p"))) << "srv:7, db";
}

void TestSpecifiers::textForms()
{
    QFETCH(DBSpecifier, specifier);
    QFETCH(QString, text);
    QCOMPARE(specifier.toString(), text);
    QCOMPARE(DBDetails().toString(), QString("DBDetails(NULL)"));
}

void TestSpecifiers::lackingPasswordConstruction()
{
    const DBDetails details("h", 5432, "d", "u", "secret");

    const DBSpecifierLackingPassword fromServer{DBSpecifier(details)};
    QVERIFY(!fromServer.isNull);
    QCOMPARE(fromServer.type, int(DBSpecifier::RemoteServer));
    QVERIFY(fromServer.localPath.isEmpty());
    // This holds although the source has a password and the copy has none, hence the separate
    // check that follows.
    QCOMPARE(fromServer.details(), details);
    QVERIFY(fromServer.details().password.isEmpty());

    const DBSpecifierLackingPassword fromDetails(details);
    QCOMPARE(fromDetails.type, int(DBSpecifier::RemoteServer));
    QVERIFY(fromDetails.serverDetails.password.isEmpty());

    const DBSpecifierLackingPassword fromLocal{DBSpecifier(QString("/x/a.tov"))};
    QCOMPARE(fromLocal.type, int(DBSpecifier::LocalFile));
    QCOMPARE(fromLocal.path(), QString("/x/a.tov"));
    QVERIFY(fromLocal.details().isNull);

    // A specifier without a usable type keeps its null flag and type on conversion, but its path
    // is not taken over: "/kept/out" becomes an empty path.
    DBSpecifier other;
    other.isNull = false;
    other.localPath = "/kept/out";
    const DBSpecifierLackingPassword fromOther(other);
    QVERIFY(!fromOther.isNull);
    QCOMPARE(fromOther.type, int(DBSpecifier::NoType));
    QVERIFY(fromOther.localPath.isEmpty());
    QVERIFY(fromOther.serverDetails.isNull);

    const DBSpecifierLackingPassword empty;
    QVERIFY(empty.isNull);
    QCOMPARE(empty.type, int(DBSpecifier::NoType));
}

void TestSpecifiers::lackingPasswordEquality_data()
{
    QTest::addColumn<DBSpecifierLackingPassword>("a");
    QTest::addColumn<DBSpecifierLackingPassword>("b");
    QTest::addColumn<bool>("equal");
    const DBSpecifierLackingPassword local(QString("/d/a.tov"));
    const DBSpecifierLackingPassword server(DBDetails("h", 1, "d", "u", "p"));
    DBSpecifier noTypeSpec;
    noTypeSpec.isNull = false;
    const DBSpecifierLackingPassword noType(noTypeSpec);
    QTest::newRow("both null") << DBSpecifierLackingPassword() << DBSpecifierLackingPassword() << true;
    QTest::newRow("null and local") << DBSpecifierLackingPassword() << local << false;
    QTest::newRow("same path") << local << DBSpecifierLackingPassword(QString("/d/a.tov")) << true;
    QTest::newRow("path case differs") << local << DBSpecifierLackingPassword(QString("/d/A.tov")) << false;
    // Passwords "p" and "q" make no difference here, while the next row shows that port 1 against
    // port 2 does.
    QTest::newRow("same server") << server << DBSpecifierLackingPassword(DBDetails("h", 1, "d", "u", "q")) << true;
    QTest::newRow("other server") << server << DBSpecifierLackingPassword(DBDetails("h", 2, "d", "u", "p")) << false;
    QTest::newRow("types differ") << local << server << false;
    // An entry that is not null but has no type is not even equal to itself. Code that searches a
    // list by equality will not find such an entry.
    QTest::newRow("other type") << noType << noType << false;
}

void TestSpecifiers::lackingPasswordEquality()
{
    QFETCH(DBSpecifierLackingPassword, a);
    QFETCH(DBSpecifierLackingPassword, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    // Asked both ways round, so that a comparison that looks at the type of one side only is
    // caught.
    QCOMPARE(b == a, equal);
}

void TestSpecifiers::detailsStreamBytes()
{
    // A value keeps its password field in the details' own stored form.
    QByteArray expected;
    {
        QDataStream out(&expected, QIODevice::WriteOnly);
        writeDetailsFields(out, true, "h", 5432, "d", "u", "p");
    }
    QCOMPARE(streamed(DBDetails("h", 5432, "d", "u", "p")), expected);

    // A null value: present false, null texts and port 0 (null texts differ from empty ones).
    QByteArray expectedNull;
    {
        QDataStream out(&expectedNull, QIODevice::WriteOnly);
        writeDetailsFields(out, false, QString(), 0, QString(), QString(), QString());
    }
    // Fields left over in a null value must not reach the stream, so that two null values give the
    // same bytes whatever they held before.
    DBDetails nullWithJunk;
    nullWithJunk.host = "junk";
    nullWithJunk.port = 99;
    QCOMPARE(streamed(DBDetails()), expectedNull);
    QCOMPARE(streamed(nullWithJunk), expectedNull);

    // Reading back: present false drops the fields read.
    DBDetails read("x", 1, "y", "z", "w");
    QDataStream in(expectedNull);
    in >> read;
    QVERIFY(read.isNull);
    QDataStream in2(expected);
    in2 >> read;
    QVERIFY(!read.isNull);
    // The expected password is empty although "p" was read: equality passes over it, and the next
    // line checks it.
    QCOMPARE(read, DBDetails("h", 5432, "d", "u", ""));
    QCOMPARE(read.password, QString("p"));
}

void TestSpecifiers::entryStreamBytes_data()
{
    QTest::addColumn<DBSpecifierLackingPassword>("entry");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("local") << DBSpecifierLackingPassword(QString("/d/a.tov"))
                           << entryBytes(false, 0, "/d/a.tov", false);
    QTest::newRow("server") << DBSpecifierLackingPassword(DBDetails("h", 5432, "d", "u", "p"))
                            << entryBytes(false, 1, QString(), true, "h", 5432, "d", "u");
    // A null entry is written with type number 0, the number that a local file has too. The reader
    // must therefore go by the null flag to give back an entry without a type.
    QTest::newRow("null") << DBSpecifierLackingPassword() << entryBytes(true, 0, QString(), false);
}

void TestSpecifiers::entryStreamBytes()
{
    QFETCH(DBSpecifierLackingPassword, entry);
    QFETCH(QByteArray, expected);
    QCOMPARE(streamed(entry), expected);

    // Starts as a different local entry, so a field that the read fails to replace, such as the
    // old path in the server row, can be noticed.
    DBSpecifierLackingPassword read(QString("/something/else.tov"));
    QDataStream in(expected);
    in >> read;
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(read == entry);
    QCOMPARE(read.type, entry.type);
}

void TestSpecifiers::storedServerEntryHoldsNoPassword()
{
    // Even a password put into the fields by hand never reaches the stored bytes.
    DBSpecifierLackingPassword entry(DBDetails("h", 5432, "d", "u", ""));
    // The constructor drops passwords, so the field is set directly to show that writing leaves it
    // out as well.
    entry.serverDetails.password = "secret";
    const QByteArray bytes = streamed(entry);
    QCOMPARE(bytes, entryBytes(false, 1, QString(), true, "h", 5432, "d", "u"));
    // Streamed, "secret" takes 16 bytes: a length of four and six characters of two bytes. Cutting
    // off the length searches for the 12 bytes of text alone.
    QVERIFY(!bytes.contains(streamed(QString("secret")).mid(4))); // the UTF-16 text itself

    DBSpecifierLackingPassword read;
    QDataStream in(bytes);
    in >> read;
    QVERIFY(read == entry);
    QVERIFY(read.serverDetails.password.isEmpty());
}

void TestSpecifiers::invalidTypeLeavesTargetUnchanged()
{
    // Well formed except for type 2, so the refusal comes from the type and not from a failed
    // read.
    const QByteArray bytes = entryBytes(false, 2, "/p", true, "h", 1, "d", "u");
    DBSpecifierLackingPassword target(QString("/kept.tov"));
    // Has to be announced before the read; the test also fails if the message does not come.
    QTest::ignoreMessage(QtDebugMsg, invalidTypeLog);
    QDataStream in(bytes);
    in >> target;
    QCOMPARE(target.type, int(DBSpecifier::LocalFile));
    QCOMPARE(target.path(), QString("/kept.tov"));
    QVERIFY(!target.isNull);
    QVERIFY(in.atEnd()); // the whole entry was consumed, so a list reads on correctly
}

void TestSpecifiers::nullEntryWithInvalidTypeReadsAsNull()
{
    // The same fields as a refused entry, but with the null flag set. The flag outranks the type:
    // the target is replaced by a null entry, and the path and server details in the bytes are
    // dropped.
    const QByteArray bytes = entryBytes(true, 2, "/p", true, "h", 1, "d", "u");
    DBSpecifierLackingPassword target(QString("/kept.tov"));
    QDataStream in(bytes);
    in >> target;
    QVERIFY(target.isNull);
    QCOMPARE(target.type, int(DBSpecifier::NoType));
    QVERIFY(target.localPath.isEmpty());
    QVERIFY(target.serverDetails.isNull);
}

void TestSpecifiers::truncatedEntryLeavesTargetUnchanged()
{
    const QByteArray whole = streamed(DBSpecifierLackingPassword(DBDetails("h", 5432, "d", "u", "")));
    DBSpecifierLackingPassword target(QString("/kept.tov"));
    // The last field is the null password, a marker of four bytes. Without the last three bytes
    // the earlier fields can still be read and only this one fails, so the target may be assigned
    // only after the status of the whole read is known.
    QDataStream in(whole.left(whole.size() - 3));
    in >> target;
    QVERIFY(in.status() != QDataStream::Ok);
    QVERIFY(!target.isNull);
    QCOMPARE(target.path(), QString("/kept.tov"));

    DBDetails details("keep", 1, "me", "u", "");
    // Five bytes are the flag and the length of the host text; the read breaks off before the text
    // itself.
    QDataStream in2(streamed(DBDetails("h", 2, "d", "u", "")).left(5));
    in2 >> details;
    QCOMPARE(details.host, QString("keep"));
}

void TestSpecifiers::recentQueueRoundTrip()
{
    QQueue<DBSpecifierLackingPassword> recent;
    recent.enqueue(DBSpecifierLackingPassword(QString("/a/first.tov")));
    // A server between two files, so that a wrong number of bytes read for one kind of entry would
    // spoil the next.
    recent.enqueue(DBSpecifierLackingPassword(DBDetails("h", 5432, "d", "u", "pw")));
    recent.enqueue(DBSpecifierLackingPassword(QString("/b/second.tov")));

    const QByteArray bytes = streamed(recent);
    // A count, then the entries in queue order.
    QByteArray expected;
    {
        QDataStream out(&expected, QIODevice::WriteOnly);
        // Qt 5 writes the size of a list as a quint32 before its elements.
        out << quint32(3);
    }
    for (const auto& entry : recent)
        expected += streamed(entry);
    QCOMPARE(bytes, expected);

    QQueue<DBSpecifierLackingPassword> read;
    QDataStream in(bytes);
    in >> read;
    QCOMPARE(read.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(read.at(i) == recent.at(i));
        QCOMPARE(read.at(i).type, recent.at(i).type);
    }
    QVERIFY(read.at(1).serverDetails.password.isEmpty());

    // Through QVariant and the settings store, as the recent list is kept.
    qRegisterMetaTypeStreamOperators<DBSpecifierLackingPassword>("DBSpecifierLackingPassword");
    // QSettings stores a type of the program's own through its stream operators, which QVariant
    // finds only once they are registered. The queue is a type of its own beside its element and
    // needs its own registration.
    qRegisterMetaTypeStreamOperators<QQueue<DBSpecifierLackingPassword>>("QQueue<DBSpecifierLackingPassword>");
    {
        // The block ends this settings object, which writes out its changes, before another one
        // reads the value. Both find the same store through the organisation and application names
        // set in the test's main.
        QSettings settings;
        settings.setValue("MainWindow/recentDatabases_DBSpecifier2", QVariant::fromValue(recent));
    }
    QSettings settings;
    const auto fromStore =
        settings.value("MainWindow/recentDatabases_DBSpecifier2").value<QQueue<DBSpecifierLackingPassword>>();
    QCOMPARE(fromStore.size(), 3);
    QVERIFY(fromStore.at(2) == recent.at(2));
    QVERIFY(fromStore.at(1) == recent.at(1));
}

// A local path is kept whole: absolute, without "." or ".." parts or doubled slashes, and
// naming the file that the kernel opens under the path as typed. A ".." after a folder that
// is a symbolic link goes up from where the link leads; other links stay as they were named.
void TestSpecifiers::wholePathNamesTheFileTheKernelOpens_data()
{
    QTest::addColumn<QString>("spelling"); // from the test's folder, the working folder
    QTest::addColumn<bool>("absolute");    // given with the test's folder before it
    QTest::addColumn<QString>("whole");    // below the test's folder
    QTest::newRow("relative") << "real/x.tov" << false << "real/x.tov";
    QTest::newRow("dot") << "./real/./x.tov" << false << "real/x.tov";
    QTest::newRow("doubled slashes") << "real//x.tov" << false << "real/x.tov";
    QTest::newRow("up from a plain folder") << "real/inner/../x.tov" << false << "real/x.tov";
    // The test makes no folder "gone", so there is no link to follow and ".." simply takes the
    // name away. The kernel could not open this spelling, so the comparison of real files at the
    // end is skipped.
    QTest::newRow("up from a folder that is not there") << "gone/../real/x.tov" << false << "real/x.tov";
    QTest::newRow("through a linked folder") << "link/x.tov" << false << "link/x.tov";
    // link leads to real/inner, and up from there is real. Removing "link/.." as text would give
    // x.tov in the test's folder, where no such file exists.
    QTest::newRow("up from a linked folder") << "link/../x.tov" << false << "real/x.tov";
    QTest::newRow("up from a linked folder, absolute") << "link/../x.tov" << true << "real/x.tov";
    // The "." and the empty part between link and ".." must not hide that the ".." applies to the
    // link.
    QTest::newRow("up from a linked folder, dotted and doubled") << "./link/.//../x.tov" << false << "real/x.tov";
    // Both links are followed: again leads to link, link to real/inner, and up from there is real.
    QTest::newRow("up from a link to a link") << "again/../x.tov" << false << "real/x.tov";
    // sub is a plain folder, so ".." only cancels sub and the link before it keeps its name:
    // link/x.tov, not real/inner/x.tov.
    QTest::newRow("up from a plain folder in a linked one") << "link/sub/../x.tov" << false << "link/x.tov";
    // The folder part has to be resolved even when the last name does not exist, as for a database
    // about to be created.
    QTest::newRow("up from a linked folder to a file not there yet") << "link/../new.tov" << false << "real/new.tov";
    // The first ".." goes from real/inner to real, the second to the test's folder, and real/x.tov
    // is then found from there.
    QTest::newRow("up twice from a linked folder") << "link/../../real/x.tov" << false << "real/x.tov";
}

void TestSpecifiers::wholePathNamesTheFileTheKernelOpens()
{
    QFETCH(QString, spelling);
    QFETCH(bool, absolute);
    QFETCH(QString, whole);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The temporary folder may itself lie behind a symbolic link. Following a link below it would
    // then give a path with another beginning than the expected one, so the base is resolved
    // first.
    const QString base = QDir(dir.path()).canonicalPath();
    // real/x.tov, and link -> real/inner, again -> link, with real/inner/sub a plain folder.
    QVERIFY(QDir(base).mkpath("real/inner/sub"));
    QFile file(base + "/real/x.tov");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The first argument is what the link points to, the second is the link that is made.
    QVERIFY(QFile::link(base + "/real/inner", base + "/link"));
    QVERIFY(QFile::link(base + "/link", base + "/again"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(base));
    // A failing check returns from the function at once, so a guard restores the working folder.
    // Declared after dir, it runs before the temporary folder is removed.
    const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    const QString given = absolute ? base + "/" + spelling : spelling;
    const QString expected = base + "/" + whole;
    QCOMPARE(DBSpecifier::wholePath(given), expected);
    // The constructors must apply the same rule as wholePath, or two spellings of one file would
    // count as two databases.
    QCOMPARE(DBSpecifier(given).path(), expected);
    QVERIFY(DBSpecifierLackingPassword(given) == DBSpecifierLackingPassword(expected));
    // Where the file is there, the whole path leads to the file the kernel opens.
    if (QFile::exists(given))
        QCOMPARE(QFileInfo(expected).canonicalFilePath(), QFileInfo(given).canonicalFilePath());
}

// The main made here points the settings at a temporary home, so the stored recent list stays out
// of the user's settings.
TOVIK_TEST_MAIN(TestSpecifiers)
#include "tst_connectiondetails.moc"
