// The export options dialogs, the choice of exporter and the hand-over of a view's request to
// the background operation thread.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "../fileops/fileopsfixture.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "importexport/exportinfo.h"
#include "importexport/exportstarter.h"
#include "importexport/exportworkerholder.h"
#include "importexport/fileexportdialog.h"
#include "importexport/postgresexporter.h"
#include "importexport/sqliteexporter.h"
#include "importexport/tagexportdialog.h"
#include "pgtestdatabase.h"
#include "testmain.h"
#include "queuedsignalspy.h"

using namespace FileopsFixture;

namespace {

// Presses a button of the modal dialog that is about to run.
void pressWhenShown(QDialogButtonBox::StandardButton which)
{
    QTimer::singleShot(0, [which] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->findChild<QDialogButtonBox*>()->button(which)->click();
    });
}

} // namespace

class TestExportRequests : public QObject
{
    Q_OBJECT

private slots:
    void fileOptions_data()
    {
        QTest::addColumn<QList<int>>("clicks"); // 0 relationships, 1 groups, 2 descriptions
        QTest::addColumn<bool>("relationships");
        QTest::addColumn<bool>("groups");
        QTest::addColumn<bool>("descriptions");
        QTest::addColumn<bool>("groupsEnabled");
        QTest::newRow("as shown") << QList<int>() << true << true << true << true;
        QTest::newRow("relationships off takes groups along") << QList<int>{0} << false << false << true << false;
        QTest::newRow("relationships on again brings groups back") << QList<int>{0, 0} << true << true << true << true;
        QTest::newRow("groups alone off") << QList<int>{1} << true << false << true << true;
        QTest::newRow("everything off") << QList<int>{0, 2} << false << false << false << false;
    }

    void fileOptions()
    {
        QFETCH(QList<int>, clicks);
        ExportInfo info;
        FileExportDialog dialog(nullptr, &info);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export Options"));
        const QList<QCheckBox*> boxes = {dialog.relationshipsBox(), dialog.groupsBox(), dialog.descriptionsBox()};
        QCOMPARE(boxes.at(0)->text(), QStringLiteral("Tag relationships"));
        QCOMPARE(boxes.at(1)->text(), QStringLiteral("Tag groups"));
        QCOMPARE(boxes.at(2)->text(), QStringLiteral("File descriptions"));
        for (int box : clicks)
            boxes.at(box)->click();
        QTEST(dialog.groupsBox()->isEnabled(), "groupsEnabled");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QTEST(info.tagRelationships, "relationships");
        QTEST(info.tagGroups, "groups");
        QTEST(info.descriptions, "descriptions");
        QVERIFY(info.addFileTags); // always, whatever the boxes say
        QVERIFY(!info.tagBrowsingNodes);
    }

    void tagOptions()
    {
        ExportInfo info;
        TagExportDialog dialog(nullptr, &info);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Export Tags"));
        QCOMPARE(dialog.nodesBox()->text(), QStringLiteral("Tag Browsing Nodes"));
        dialog.nodesBox()->click();
        QVERIFY(dialog.groupsBox()->isChecked() && dialog.relationshipsBox()->isChecked());
        dialog.accept();
        QVERIFY(info.tagGroups);
        QVERIFY(info.tagRelationships);
        QVERIFY(!info.tagBrowsingNodes);
        QVERIFY(!info.addFileTags);
    }

    void modalRunsAnswerByButton()
    {
        ExportInfo info;
        pressWhenShown(QDialogButtonBox::Cancel);
        QCOMPARE(FileExportDialog::getOptions(nullptr, &info), static_cast<ExportInfo*>(nullptr));
        QVERIFY(!info.addFileTags && !info.descriptions); // unchanged
        pressWhenShown(QDialogButtonBox::Ok);
        QCOMPARE(FileExportDialog::getOptions(nullptr, &info), &info);
        QVERIFY(info.addFileTags && info.descriptions && info.tagGroups);

        ExportInfo tags;
        pressWhenShown(QDialogButtonBox::Cancel);
        QVERIFY(!TagExportDialog::getOptions(nullptr, &tags));
        QVERIFY(!tags.tagGroups);
        pressWhenShown(QDialogButtonBox::Ok);
        QVERIFY(TagExportDialog::getOptions(nullptr, &tags));
        QVERIFY(tags.tagGroups && tags.tagBrowsingNodes && tags.tagRelationships);
    }

    void holderChoosesByTheKindOfDatabase()
    {
        std::atomic_bool stop{false};
        LocalDatabase local;
        QVERIFY(local.open(QStringLiteral("kind.tov")));
        QVERIFY(dynamic_cast<SQLiteExporter*>(ExportWorkerHolder(local.db(), &stop).worker()));
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database server;
        QCOMPARE(server.open(pg.details()), int(Database::OpenSuccess));
        QVERIFY(dynamic_cast<PostgresExporter*>(ExportWorkerHolder(&server, &stop).worker()));
    }

    // A view's request runs on the background thread; failures are reported, not announced
    // as success.
    void requestsRunOnTheOperationThread()
    {
        LocalDatabase local;
        QVERIFY(local.open(QStringLiteral("running.tov")));
        const QByteArray bytes = patternBytes(3000, 9);
        QVERIFY(addInternal(local.db(), 1, QStringLiteral("a.bin"), bytes, {5, 6, 7}, 1000));
        FileOperationProgress progress(nullptr);
        MiscOperationThread thread;
        ExportStarter starter(&thread);
        QueuedSignalSpy warnings(&thread, &MiscOperationThread::databaseCreationWarning);
        QueuedSignalSpy errors(&thread, &FileOperationThread::error);

        FileExportRequest request;
        request.fileIds = {1};
        request.targetPath = local.folder(QStringLiteral("out")) + QStringLiteral("/copy.tov");
        starter.startExport(request);
        QTRY_VERIFY(!thread.busy());
        QCOMPARE(warnings.count() + errors.count(), 0);
        {
            Database copy{DBSpecifier(request.targetPath), true};
            QCOMPARE(copy.open(DBSpecifier(request.targetPath)), int(Database::OpenSuccess));
            QByteArray read;
            QVERIFY(copy.readBlockChain(5, bytes.size(), &read));
            QCOMPARE(read, bytes);
            copy.close();
        }

        // The open database as target: refused with the warning of an unusable target.
        request.targetPath = local.path;
        starter.startExport(request);
        QTRY_VERIFY(!thread.busy());
        QCOMPARE(warnings.count(), 1);
        QCOMPARE(count(local.db(), QStringLiteral("SELECT COUNT(*) FROM storage")), qint64(3));

        // A commit that fails is an error with its reason.
        local.db()->setNextCommitFailsForTesting();
        request.targetPath = local.folder(QStringLiteral("out")) + QStringLiteral("/failed.tov");
        starter.startExport(request);
        QTRY_VERIFY(!thread.busy());
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Error exporting"));
        QVERIFY(!QFile::exists(request.targetPath));
    }
};

TOVIK_TEST_MAIN(TestExportRequests)

#include "tst_exportrequests.moc"
