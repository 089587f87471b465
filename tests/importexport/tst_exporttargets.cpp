#include "testmain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>

#include "app/mainwindow.h"
#include "database/database.h"
#include "databasefixture.h"
#include "files/iconview.h"
#include "files/interactionstate.h"
#include "fileops/miscoperationthread.h"
#include "recordingexportoptions.h"
#include "recordingprompter.h"
#include "windowfixture.h"

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray oldContents(const QString& name)
{
    return "old " + name.toUtf8();
}

} // namespace

// The export commands of the window (Database > Export > Database, Shell, CSV File): the
// name typed in the save dialog becomes the file written (with the kind's ending), and the
// question about a file that is there is asked about that file, before anything is written.
// A file of the open database, or one that the database links, is never a target.
class TestExportTargets : public WindowTestCase
{
    Q_OBJECT

private slots:
    void typedNames_data()
    {
        QTest::addColumn<QString>("entry");       // the Export menu's entry
        QTest::addColumn<QString>("typed");       // in the save dialog, in the out folder
        QTest::addColumn<QStringList>("present"); // files (folders: with "/") in the out folder beforehand
        QTest::addColumn<bool>("replace");        // the answer to a question about replacing
        QTest::addColumn<QString>("asked");       // the file asked about (none: empty)
        QTest::addColumn<QString>("written");     // the file written (none: empty)
        QTest::addColumn<QString>("refusal");     // part of the warning of a refused target

        const QStringList none;
        // CSV
        QTest::newRow("csv, no ending, free") << "CSV File" << "report" << none << false << "" << "report.csv" << "";
        QTest::newRow("csv, no ending, taken, kept")
            << "CSV File" << "report" << QStringList{"report.csv"} << false << "report.csv" << "" << "";
        QTest::newRow("csv, no ending, taken, replaced")
            << "CSV File" << "report" << QStringList{"report.csv"} << true << "report.csv" << "report.csv" << "";
        QTest::newRow("csv, with its ending, taken, kept")
            << "CSV File" << "list2.csv" << QStringList{"list2.csv"} << false << "list2.csv" << "" << "";
        QTest::newRow("csv, with its ending, free") << "CSV File" << "list2.csv" << none << false << "" << "list2.csv"
                                                    << "";
        QTest::newRow("csv, another ending taken, the real name free")
            << "CSV File" << "mydb.tov" << QStringList{"mydb.tov"} << true << "" << "mydb.tov.csv" << "";
        QTest::newRow("csv, another ending, the real name taken, kept")
            << "CSV File" << "mydb.tov" << QStringList{"mydb.tov", "mydb.tov.csv"} << false << "mydb.tov.csv" << ""
            << "";
        // An ending in capitals is the ending, kept as it was typed.
        QTest::newRow("csv, upper-case ending, taken, kept")
            << "CSV File" << "REPORT.CSV" << QStringList{"REPORT.CSV"} << false << "REPORT.CSV" << "" << "";
        QTest::newRow("csv, mixed-case ending, free") << "CSV File" << "report.Csv" << none << false << ""
                                                      << "report.Csv" << "";
        // Database
        QTest::newRow("database, no ending, taken, kept")
            << "Database" << "mydb_1" << QStringList{"mydb_1.tov"} << false << "mydb_1.tov" << "" << "";
        QTest::newRow("database, no ending, taken, replaced")
            << "Database" << "mydb_1" << QStringList{"mydb_1.tov"} << true << "mydb_1.tov" << "mydb_1.tov" << "";
        QTest::newRow("database, with its ending, free") << "Database" << "out.tov" << none << false << "" << "out.tov"
                                                         << "";
        QTest::newRow("database, another ending taken, the real name free")
            << "Database" << "list.csv" << QStringList{"list.csv"} << false << "" << "list.csv.tov" << "";
        QTest::newRow("database, upper-case ending, free") << "Database" << "OUT.TOV" << none << false << ""
                                                           << "OUT.TOV" << "";
        // Shell
        QTest::newRow("shell, upper-case ending, free") << "Shell" << "SHELL.TSH" << none << false << ""
                                                        << "SHELL.TSH" << "";
        QTest::newRow("shell, a database's ending in capitals")
            << "Shell" << "SHELLX.TOV" << QStringList{"SHELLX.TOV"} << false << "" << "SHELLX.tsh" << "";
        QTest::newRow("shell, no ending, taken, kept")
            << "Shell" << "shellx" << QStringList{"shellx.tsh"} << false << "shellx.tsh" << "" << "";
        QTest::newRow("shell, with its ending, taken, replaced")
            << "Shell" << "shellx.tsh" << QStringList{"shellx.tsh"} << true << "shellx.tsh" << "shellx.tsh" << "";
        QTest::newRow("shell, a database's ending, taken, the real name free")
            << "Shell" << "shellx.tov" << QStringList{"shellx.tov"} << false << "" << "shellx.tsh" << "";
        QTest::newRow("shell, a database's ending, the real name taken, kept")
            << "Shell" << "shellx.tov" << QStringList{"shellx.tov", "shellx.tsh"} << false << "shellx.tsh" << "" << "";
        // Dots typed at the end of the name are the ending's own dot, not a second one.
        QTest::newRow("csv, typed with a dot at its end") << "CSV File" << "trail." << none << false << ""
                                                          << "trail.csv" << "";
        QTest::newRow("csv, its ending then a dot, taken, kept")
            << "CSV File" << "trail.csv." << QStringList{"trail.csv"} << false << "trail.csv" << "" << "";
        QTest::newRow("database, typed with dots at its end, taken, replaced")
            << "Database" << "out.." << QStringList{"out.tov"} << true << "out.tov" << "out.tov" << "";
        QTest::newRow("shell, a database's ending then a dot")
            << "Shell" << "shelly.tov." << none << false << "" << "shelly.tsh" << "";
        // Files that stay whatever is answered
        QTest::newRow("csv onto a linked file") << "CSV File" << "linked" << none << true << "" << ""
                                                << "this database links it";
        QTest::newRow("database onto a linked file") << "Database" << "kept" << none << true << "" << ""
                                                     << "this database links it";
        QTest::newRow("csv onto a folder") << "CSV File" << "photos" << QStringList{"photos.csv/"} << true << "" << ""
                                           << "is a folder";
        QTest::newRow("database onto the open database")
            << "Database" << "<open>" << none << true << "" << "" << "Cannot export to currently open database!";
        QTest::newRow("database onto the open database, typed without its ending")
            << "Database" << "<stem>" << none << true << "" << "" << "Cannot export to currently open database!";
    }
    void typedNames()
    {
        QFETCH(QString, entry);
        QFETCH(QString, typed);
        QFETCH(QStringList, present);
        QFETCH(bool, replace);
        QFETCH(QString, asked);
        QFETCH(QString, written);
        QFETCH(QString, refusal);

        const QString row = QString(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "_");
        QDir base(dir.path());
        QVERIFY(base.mkpath(row + "/db") && base.mkpath(row + "/out"));
        QDir out(base.filePath(row + "/out"));
        const QString databasePath = base.filePath(row + "/db/mine.tov");
        // The database links two files of the out folder.
        const QString linked = out.filePath("linked.csv");
        const QString kept = out.filePath("kept.tov");
        QVERIFY(writeBytes(linked, "linked contents"));
        QVERIFY(writeBytes(kept, "kept contents"));
        {
            DatabaseFixture db(databasePath);
            QVERIFY(db.ok());
            QVERIFY(db.addTag("tag1", 1) == 1);
            QVERIFY(db.addFile("one.txt", DatabaseFixture::Internal, QString(), -1, "one") == 1);
            QVERIFY(db.addFile("two.txt", DatabaseFixture::Internal, QString(), -1, "two") == 2);
            QVERIFY(db.addFile("linked.csv", DatabaseFixture::Linked, linked) == 3);
            QVERIFY(db.addFile("kept.tov", DatabaseFixture::Linked, kept) == 4);
            QVERIFY(db.link(1, 1));
            db.close();
        }
        for (const QString& name : present)
            QVERIFY(name.endsWith('/') ? out.mkpath(name) : writeBytes(out.filePath(name), oldContents(name)));
        QStringList before = out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        Window w(databasePath);
        MainWindow* window = w.window;
        QVERIFY(window->isSetUp());
        IconView* icons = window->thumbnailView();
        QTRY_VERIFY(icons->model() && icons->model()->rowCount() >= 2);
        icons->selectAll();
        window->interactionState()->setLastFocusedView(icons);

        RecordingExportOptions options;
        int dialogs = 0;
        prompter->saveAnswer = [&](const QString&, const QString&, const QString&) {
            ++dialogs;
            if (typed == "<open>")
                return databasePath;
            if (typed == "<stem>")
                return databasePath.left(databasePath.size() - 4);
            return out.filePath(typed);
        };
        prompter->standardAnswers.enqueue(replace ? QMessageBox::Yes : QMessageBox::No);

        QAction* action = exportEntry(window, entry);
        QVERIFY(action);
        action->trigger();
        QCOMPARE(dialogs, 1);

        // The question, when there was one, was about the file that would be written.
        QStringList questions;
        QStringList warnings;
        for (const RecordingPrompter::Shown& shown : prompter->all())
            (shown.icon == QMessageBox::Question ? questions : warnings) << shown.text;
        if (asked.isEmpty()) {
            QCOMPARE(questions, QStringList());
        } else {
            QCOMPARE(questions.size(), 1);
            QVERIFY2(questions.first().contains("\"" + asked + "\""), qPrintable(questions.first()));
            QVERIFY2(questions.first().contains(QDir::toNativeSeparators(out.absolutePath())), qPrintable(questions.first()));
        }
        if (refusal.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.first().contains(refusal), qPrintable(warnings.first()));
        }

        // The export ran to its end (or none was started).
        QTRY_VERIFY_WITH_TIMEOUT(!window->operationThread()->busy(), 30000);
        if (!written.isEmpty()) {
            const QByteArray header = entry == "CSV File" ? QByteArray("Name,Description") : QByteArray("SQLite format 3");
            QTRY_VERIFY_WITH_TIMEOUT(bytesOf(out.filePath(written)).startsWith(header), 30000);
            if (!before.contains(written))
                before << written;
        }
        QCOMPARE(prompter->count(), questions.size() + warnings.size());
        // Nothing else was written, replaced or left beside the files.
        QStringList after = out.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        before.sort();
        after.sort();
        QCOMPARE(after, before);
        for (const QString& name : present)
            if (name != written && !name.endsWith('/'))
                QCOMPARE(bytesOf(out.filePath(name)), oldContents(name));
        QCOMPARE(bytesOf(linked), QByteArray("linked contents"));
        QCOMPARE(bytesOf(kept), QByteArray("kept contents"));
        QVERIFY(QFileInfo(databasePath).size() > 0);
        prompter->saveAnswer = nullptr;
    }

private:
    static QAction* exportEntry(MainWindow* window, const QString& entry)
    {
        for (QAction* a : window->menuBar()->actions())
            if (a->menu() && a->text() == "&Database")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "Export" && b->menu())
                        for (QAction* c : b->menu()->actions())
                            if (c->text() == entry)
                                return c;
        return nullptr;
    }
};

TOVIK_TEST_MAIN(TestExportTargets)
#include "tst_exporttargets.moc"
