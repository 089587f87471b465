#include "testmain.h"

#include <QProcess>
#include <QRandomGenerator>

#include "addingfixture.h"
#include "recordingprompter.h"

using namespace AddingFixture;

// A process that adds files is killed at many points; the database it leaves behind is
// sound and holds every file whole or not at all.
class TestCrash : public QObject
{
    Q_OBJECT

    QTemporaryDir sources;
    QHash<QString, QByteArray> contents; // file name -> bytes
    RecordingPrompter prompter;

    struct Run {
        QList<qint64> committed; // file counts after each committed batch
        long polls = 0;
        int exitCode = 0;
        QProcess::ExitStatus status = QProcess::NormalExit;
    };

    Run runHelper(const QString& db, long killAt)
    {
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + "/helper_addcrash",
                {db, sources.path(), QString::number(killAt)});
        Run r;
        if (!p.waitForFinished(120000))
            return r;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (line.startsWith("committed "))
                r.committed << line.split(' ').value(2).toLongLong();
            else if (line.startsWith("polls "))
                r.polls = line.mid(6).toLong();
        }
        r.exitCode = p.exitCode();
        r.status = p.exitStatus();
        return r;
    }

    void source(const QString& relative, const QByteArray& bytes)
    {
        QVERIFY(writeFile(sources.filePath(relative), bytes));
        contents.insert(QFileInfo(relative).fileName(), bytes);
    }

private slots:
    void initTestCase()
    {
        // The last batch is one file of two blocks: the last polls of a run fall inside it.
        source("batch4/big.bin", patternBytes(10000001, 1));
        for (int i = 0; i < 6; ++i)
            source(QString("batch1/s%1.txt").arg(i), patternBytes(3000 + i, quint32(10 + i)));
        source("batch1/picture.png", encodedPicture(300, 200, Qt::darkCyan));
        for (int i = 0; i < 8; ++i)
            source(QString("batch2/Sub/t%1.txt").arg(i), patternBytes(3000 + i % 3, quint32(10 + i % 3))); // some twins
        for (int i = 0; i < 12; ++i)
            source(QString("batch3/A/B/u%1.txt").arg(i), patternBytes(700 + i, quint32(50 + i)));
    }

    void killedAtRandomPoints()
    {
        // An uninterrupted run gives the file counts after each batch and the number of polls.
        QTemporaryDir dir;
        const QString reference = dir.filePath("reference.tov");
        QCOMPARE(Database::createNewSQLiteDB(reference), 1);
        const Run full = runHelper(reference, 0);
        QCOMPARE(full.exitCode, 0);
        QCOMPARE(full.committed.size(), 4);
        QVERIFY(full.polls > 30);
        const QList<qint64> allowed{0, full.committed[0], full.committed[1], full.committed[2], full.committed[3]};

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("crash points seed %u", seed);
        QRandomGenerator random(seed);
        // 21 points anywhere before the large file, then its file poll and both block polls.
        QList<long> points;
        for (int i = 0; i < 21; ++i)
            points << 1 + long(random.bounded(quint32(full.polls - 4)));
        points << full.polls - 2 << full.polls - 1 << full.polls;
        for (int point = 0; point < points.size(); ++point) {
            const long killAt = points[point];
            const QString path = dir.filePath(QString("crash%1.tov").arg(point));
            QCOMPARE(Database::createNewSQLiteDB(path), 1);
            const Run r = runHelper(path, killAt);
            QVERIFY2(r.status == QProcess::CrashExit,
                     qPrintable(QString("kill point %1 not reached: %2 polls (%3 in the uninterrupted run)")
                                    .arg(killAt)
                                    .arg(r.polls)
                                    .arg(full.polls)));

            Database db(DBSpecifier(path), true);
            QVERIFY(db.isOpen());
            QCOMPARE(storageProblems(&db), QStringList());
            const qint64 files = db.query("SELECT COUNT(*) FROM files;").value(0).toLongLong();
            QVERIFY2(allowed.contains(files), qPrintable(QString("%1 files after a kill at %2").arg(files).arg(killAt)));
            if (!r.committed.isEmpty())
                QVERIFY(files >= r.committed.last());
            for (id f : db.listResults("SELECT file_id FROM files;"))
                QVERIFY2(storedContents(&db, f) == contents.value(db.getFileName(f)), qPrintable(db.getFileName(f)));
        }
    }
};

TOVIK_TEST_MAIN(TestCrash)
#include "tst_crash.moc"
