/*
 * Runs an import in a separate process, kills it at chosen points and checks that the destination
 * database is unchanged. A source and a destination are built once, and each run works on its own
 * copy of that destination. A first run that is not killed reports how many polls an import makes;
 * the kill points are computed from that count, so it has to come first.
 */
#include "testmain.h"

#include <QProcess>

#include "importfixture.h"

using namespace AddingFixture;
using namespace ImportFixture;

// A process that imports a database is killed at many points; the destination it leaves
// behind is exactly as it was before the import.
class TestImportCrash : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString source;
    QString original; // the destination before any import

    struct Run {
        // Stays -1 when the helper printed no such line, which keeps a helper that stopped early
        // apart from one that reported 0.
        qint64 committed = -1;
        long polls = 0;
        QProcess::ExitStatus status = QProcess::NormalExit;
    };

    Run runHelper(const QString& db, long killAt)
    {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + "/helper_importcrash", {db, source, QString::number(killAt)});
        Run r;
        // A helper that fails to start or runs past two minutes yields the defaults: committed -1
        // fails the unhindered run, NormalExit fails a kill run.
        if (!p.waitForFinished(120000))
            return r;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (line.startsWith("committed "))
                r.committed = line.mid(10).toLongLong();
            else if (line.startsWith("polls "))
                r.polls = line.mid(6).toLong();
        }
        r.status = p.exitStatus();
        return r;
    }

    QString freshDestination(const QString& name)
    {
        const QString path = dir.filePath(name);
        // QFile::copy does not overwrite, so a leftover of the same name has to go first. A failed
        // copy gives an empty path.
        QFile::remove(path);
        return QFile::copy(original, path) ? path : QString();
    }

    static QStringList snapshotOf(const QString& path, QString* integrity)
    {
        Database db(DBSpecifier(path), true);
        *integrity = db.query("PRAGMA integrity_check;").value(0).toString();
        return snapshot(&db);
    }

private slots:
    void initTestCase()
    {
        SQLiteImporter::registerWithWorker();
        source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            for (id t = 1; t <= 4; ++t)
                s.addTag(t, QString("Tag%1").arg(t));
            s.addRelationship("1");
            s.addRelationship("1.2");
            s.addGroup(1, "Group", {1, 2, 3});
            for (id n = 1; n <= 4; ++n) {
                s.addNode(n, n);
                // Integer division makes a tree: 1 under 0, 2 and 3 under 1, 4 under 2.
                s.link(n / 2, n);
            }
            for (id f = 1; f <= 12; ++f) {
                s.addInternalFile(f, QString("f%1.bin").arg(f), patternBytes(5000 + qint64(f), quint32(f)), "text", 1000);
                s.tagFile(f, 1 + f % 4);
            }
        }
        original = dir.filePath("original.tov");
        {
            DatabaseWriter d(original);
            d.addTag(1, "Tag1");
            // The same bytes as source files 3 and 4, under other names and ids, which makes those
            // two the duplicates.
            d.addInternalFile(1, "mine3.bin", patternBytes(5003, 3), "mine", 1000);
            d.addInternalFile(2, "mine4.bin", patternBytes(5004, 4), "", 1000);
            d.addNode(1, 1);
            d.link(0, 1);
        }
    }

    void killedDuringAnImport()
    {
        QString integrity;
        const QStringList before = snapshotOf(original, &integrity);
        QCOMPARE(integrity, QString("ok"));

        // Unhindered, the import stores every source file (3 and 4 kept as duplicates).
        const QString whole = freshDestination("whole.tov");
        const Run full = runHelper(whole, 0);
        QCOMPARE(full.status, QProcess::NormalExit);
        QCOMPARE(full.committed, 14);
        // More than 20 polls keep the points below distinct and rising: 21 would give 1, 3, 5, 10,
        // 15, 20, 21.
        QVERIFY(full.polls > 20);
        // Shows that the snapshot does notice an import; otherwise the equality checks below would
        // prove nothing.
        QVERIFY(snapshotOf(whole, &integrity) != before);

        const QList<long> points = {1, 3, full.polls / 4, full.polls / 2, full.polls * 3 / 4, full.polls - 1, full.polls};
        for (long killAt : points) {
            const QString path = freshDestination(QString("kill%1.tov").arg(killAt));
            const Run r = runHelper(path, killAt);
            QVERIFY2(r.status == QProcess::CrashExit, qPrintable(QString("kill point %1 not reached").arg(killAt)));
            const QStringList after = snapshotOf(path, &integrity);
            QCOMPARE(integrity, QString("ok"));
            QVERIFY2(after == before, qPrintable(QString("changed by an import killed at %1").arg(killAt)));
        }
    }
};

TOVIK_TEST_MAIN(TestImportCrash)
#include "tst_importcrash.moc"
