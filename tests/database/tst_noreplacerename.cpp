// The rename that never replaces a file, on a file system that has neither a rename that
// refuses an existing target nor hard links, while another program takes the name.

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdio>

#include "database/noreplacerename.h"
#include "testmain.h"

namespace {

QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

// True only if the file opened and took all the bytes. The file is closed on return, so the
// content is on disk for whoever reads it next.
bool write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// What another program does to the name after the rename has begun.
enum class Other { Nothing, MakesItsFileFirst, RenamesItsFileOntoTheName, WritesIntoTheName };

// A file system with neither way; another program acts on the name once the rename has made
// its first step on it (whatever that step is).
class LastWayOnly : public NoReplaceRename
{
public:
    LastWayOnly(Other other, const QString& folder) : other(other), folder(folder) {}

    // The steps in the order they were made. The two refused ways below are not recorded, so the
    // list holds just create, rename and unlink.
    QStringList calls;

protected:
    // EINVAL is what Linux reports when a file system does not know the no-replace flag, and EPERM
    // is link's answer where hard links are not supported. Together they leave only reserving the
    // name and renaming over it.
    int renameNoReplace(const QByteArray&, const QByteArray&) override { return EINVAL; }
    int link(const QByteArray&, const QByteArray&) override { return EPERM; }
    int createExclusive(const QByteArray& path, int* fd) override
    {
        calls << QStringLiteral("create");
        // Acting before the real call makes the exclusive creation itself meet an existing file;
        // the other cases act after it, on a name that is already reserved.
        if (other == Other::MakesItsFileFirst)
            act(path);
        // The result is kept across act, whose own file calls may change errno.
        const int error = NoReplaceRename::createExclusive(path, fd);
        if (other != Other::MakesItsFileFirst)
            act(path);
        return error;
    }
    int plainRename(const QByteArray& from, const QByteArray& to) override
    {
        calls << QStringLiteral("rename");
        return NoReplaceRename::plainRename(from, to);
    }
    int unlink(const QByteArray& path) override
    {
        calls << QStringLiteral("unlink");
        return NoReplaceRename::unlink(path);
    }

private:
    void act(const QByteArray& name)
    {
        const QString path = QFile::decodeName(name);
        switch (other) {
        case Other::Nothing:
            break;
        case Other::MakesItsFileFirst:
            write(path, "another program's file", QIODevice::NewOnly | QIODevice::WriteOnly);
            break;
        // The file is completed under another name and then renamed, which on POSIX replaces the
        // reservation. The name then stands for a different file from the one that was created.
        case Other::RenamesItsFileOntoTheName: {
            const QString own = folder + QStringLiteral("/other.tmp");
            if (write(own, "another program's file"))
                std::rename(QFile::encodeName(own).constData(), name.constData());
            break;
        }
        // Truncating and writing keeps the same file, so the reservation can be told from a
        // foreign one only by its no longer being empty.
        case Other::WritesIntoTheName:
            write(path, "another program's file", QIODevice::WriteOnly | QIODevice::Truncate);
            break;
        }
    }

    Other other;
    QString folder;
};

} // namespace

// Lets QTest::addColumn and QFETCH carry the enum in a QVariant.
Q_DECLARE_METATYPE(Other)

class TestNoReplaceRename : public QObject
{
    Q_OBJECT
private slots:
    void anotherProgramsFileIsNeverReplaced_data()
    {
        QTest::addColumn<Other>("other");
        QTest::newRow("made before the reservation") << Other::MakesItsFileFirst;
        QTest::newRow("renamed onto the reservation") << Other::RenamesItsFileOntoTheName;
        QTest::newRow("written into the reservation") << Other::WritesIntoTheName;
    }
    void anotherProgramsFileIsNeverReplaced()
    {
        QFETCH(Other, other);
        QTemporaryDir folder;
        const QString from = folder.filePath("finished.tmp");
        const QString to = folder.filePath("target.bin");
        QVERIFY(write(from, "finished file"));
        LastWayOnly fileSystem(other, folder.path());
        // Cleared first, so the EEXIST below can only come from the call under test.
        errno = 0;
        QVERIFY(!fileSystem.renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(read(to), QByteArray("another program's file"));
        QCOMPARE(read(from), QByteArray("finished file"));
        // Once the name holds another program's file, removing the "reservation" would delete that
        // file, so no unlink may be tried at all.
        QVERIFY(!fileSystem.calls.contains(QStringLiteral("unlink")));
    }

    void aFreeNameIsTaken()
    {
        QTemporaryDir folder;
        const QString from = folder.filePath("finished.tmp");
        const QString to = folder.filePath("target.bin");
        QVERIFY(write(from, "finished file"));
        LastWayOnly fileSystem(Other::Nothing, folder.path());
        QVERIFY(fileSystem.renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)));
        // No unlink on success: the rename puts the finished file over the empty reservation.
        QCOMPARE(fileSystem.calls, (QStringList{"create", "rename"}));
        QCOMPARE(read(to), QByteArray("finished file"));
        QVERIFY(!QFile::exists(from));
    }

    // The rename fails: the reservation, still the empty file made, goes again.
    void aFailedRenameRemovesItsReservation()
    {
        QTemporaryDir folder;
        // Never created, so the reservation succeeds and the rename after it fails with ENOENT.
        const QString from = folder.filePath("gone.tmp");
        const QString to = folder.filePath("target.bin");
        LastWayOnly fileSystem(Other::Nothing, folder.path());
        errno = 0;
        QVERIFY(!fileSystem.renameWithoutReplacing(QFile::encodeName(from), QFile::encodeName(to)));
        // The caller must get the rename's error, even though an unlink follows it.
        QCOMPARE(errno, ENOENT);
        QCOMPARE(fileSystem.calls, (QStringList{"create", "rename", "unlink"}));
        QVERIFY(!QFile::exists(to));
    }
};

TOVIK_TEST_MAIN(TestNoReplaceRename)
#include "tst_noreplacerename.moc"
