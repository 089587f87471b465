/*
 * Measures how often an extraction polls, then kills a separate helper process at random polls and
 * inspects the folder it leaves. For each data row the test builds a database and records every
 * stored name with its bytes in sources, which checkFolder later compares the extracted files
 * against. The first helper run goes to its end, because its poll count is the upper bound for the
 * kill points of the runs after it.
 */
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

#include "fileopsfixture.h"
#include "fileops/fileextractor.h"
#include "testmain.h"

using namespace FileopsFixture;

// A process that extracts files is killed at many points: no file ever stands under its
// final name unless it is whole, and a later extraction removes what the killed ones left.
class TestExtractKill : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    QHash<QString, QByteArray> sources; // stored name -> bytes

    struct Run {
        // The defaults describe a failed run: a helper that times out or prints no counts keeps -1
        // and false, which the checks on the full run reject.
        long polls = -1;
        bool result = false;
        QProcess::ExitStatus status = QProcess::NormalExit;
        int exitCode = -1;
    };

    Run runHelper(const QString& database, const QString& folder, long killAt)
    {
        QDir().mkpath(folder);
        QProcess p;
        p.start(QCoreApplication::applicationDirPath() + "/helper_killextract",
                {database, folder, QString::number(killAt)});
        Run r;
        // On a timeout the status stays NormalExit, so a hung helper is not mistaken for a killed
        // one; the QProcess destructor ends the process.
        if (!p.waitForFinished(120000))
            return r;
        for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
            if (line.startsWith("polls "))
                r.polls = line.mid(6).toLong();
            else if (line.startsWith("result "))
                r.result = line.mid(7) == "1";
        }
        r.status = p.exitStatus();
        r.exitCode = p.exitCode();
        return r;
    }

    // Every file under a final name in the folder is whole and equal to its source (a name
    // made free with "_<n>" stands for the stored name); returns the temporaries left.
    QStringList checkFolder(const QString& folder)
    {
        QStringList temporaries;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
            if (FileExtractor::isTemporaryName(f.fileName())) {
                temporaries << f.fileName();
                continue;
            }
            QString name = f.fileName();
            // The suffix is stripped only from names not stored as they stand: "f3_1.dat" becomes
            // "f3.dat", the lookahead keeping the dot.
            if (!sources.contains(name))
                name.remove(QRegularExpression("_\\d+(?=\\.)"));
            // A failing QVERIFY2 returns without a value, which this function cannot do. Inside
            // the lambda it leaves only the lambda, so the loop goes on and callers have to ask
            // currentTestFailed().
            [&]() {
                QVERIFY2(sources.contains(name), qPrintable(f.fileName()));
                const QByteArray bytes = readFile(f.absoluteFilePath());
                QVERIFY2(bytes.size() == sources.value(name).size(),
                         qPrintable(QString("%1: %2 bytes of %3").arg(f.absoluteFilePath()).arg(bytes.size())
                                        .arg(sources.value(name).size())));
                QVERIFY2(bytes == sources.value(name), qPrintable(f.absoluteFilePath()));
            }();
        }
        return temporaries;
    }

private slots:
    void killedAtRandomPoints_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("large files") << "large";
        QTest::newRow("many files") << "many";
    }

    void killedAtRandomPoints()
    {
        QFETCH(QString, kind);
        const QString database = root.filePath(kind + ".tov");
        // Names left from the previous row would upset the file count compared below.
        sources.clear();
        QCOMPARE(Database::createNewSQLiteDB(database), int(Database::OpenSuccess));
        {
            // The connection lives only in this block, so it is gone before the helper process
            // opens the same database.
            Database setup(DBSpecifier(database), true);
            QVERIFY(setup.isOpen());
            Database* db = &setup;
            const QString linked = root.filePath("linked");
            quint64 nextBlock = 1;
            auto internal = [&](id file, const QString& name, const QByteArray& bytes, qint64 blockSize) {
                const QList<quint64> blocks = consecutiveBlocks(nextBlock, bytes.size(), blockSize);
                // Advancing past the blocks just used keeps the block numbers of different files
                // apart.
                nextBlock += quint64(blocks.size());
                sources.insert(name, bytes);
                return addInternal(db, file, name, bytes, blocks, blockSize);
            };
            auto external = [&](id file, const QString& name, const QByteArray& bytes) {
                sources.insert(name, bytes);
                return addExternalFile(db, file, linked + "/" + name, bytes);
            };
            if (kind == "large") {
                // Blocks of one megabyte, and a linked file copied a piece at a time.
                QVERIFY(internal(1, "large-internal.bin", patternBytes(40000003, 1), 1000000));
                QVERIFY(external(2, "large-linked.bin", patternBytes(3 * FileExtractor::copyChunk + 11, 2)));
            } else {
                for (int i = 0; i < 60; ++i) {
                    const QString name = QString("f%1.%2").arg(i).arg(i % 3 ? "txt" : "dat");
                    const QByteArray bytes = patternBytes(200 + 7919 * i, quint32(100 + i));
                    // Every fourth file is linked, the others internal: f0.dat is linked with 200
                    // bytes, f1.txt is internal with 8119 bytes, more than one block of 4096.
                    QVERIFY(i % 4 ? internal(id(10 + i), name, bytes, 4096) : external(id(10 + i), name, bytes));
                }
            }
        }

        // An uninterrupted run gives the number of polls.
        const Run full = runHelper(database, root.filePath(kind + "/full"), 0);
        QCOMPARE(full.exitCode, 0);
        QVERIFY(full.result);
        QVERIFY(full.polls > 20);
        QCOMPARE(checkFolder(root.filePath(kind + "/full")), QStringList());
        // checkFolder judges only the files it finds; the count shows that none is missing.
        QCOMPARE(QDir(root.filePath(kind + "/full")).entryList(QDir::Files).size(), sources.size());

        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill points seed %u", seed);
        QRandomGenerator random(seed);
        QStringList leftOver;
        for (int k = 0; k < 12; ++k) {
            // bounded(n) yields 0 to n-1, so with 50 polls killAt is 1 to 50; 0 would mean no
            // kill.
            const long killAt = 1 + long(random.bounded(quint32(full.polls)));
            const QString folder = root.filePath(QString("%1/kill%2").arg(kind).arg(k));
            const Run r = runHelper(database, folder, killAt);
            QVERIFY2(r.status == QProcess::CrashExit,
                     qPrintable(QString("kill point %1 of %2 not reached").arg(killAt).arg(full.polls)));
            const QStringList temporaries = checkFolder(folder);
            if (QTest::currentTestFailed())
                return;
            if (!temporaries.isEmpty())
                leftOver << folder;
        }
        // A later extraction into a folder that a killed one left temporaries in removes them.
        QVERIFY(!leftOver.isEmpty());
        // The folder may already hold whole files from the killed run, so the number of files is
        // not compared here.
        const Run again = runHelper(database, leftOver.first(), 0);
        QVERIFY(again.result);
        QCOMPARE(checkFolder(leftOver.first()), QStringList());
    }
};

TOVIK_TEST_MAIN(TestExtractKill)
#include "tst_extractkill.moc"
