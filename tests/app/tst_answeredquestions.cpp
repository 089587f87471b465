// Deletions that ask first, a rename that asks for another name, and adding files chosen in
// a dialog, on a server database that another user changes while the
// question is open: the answer is followed by the check for other users' changes, so the
// deletion is not made on what the user saw before; the views reload and the user is told
// "Local data is updating.", as every edit tells it.

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include "app/mainwindow.h"
#include "browsing/browsingtreedialog.h"
#include "browsing/browsingtreetablemodel.h"
#include "browsing/tbtreemodel.h"
#include "browsing/trmodel.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "tags/taggroupmodel.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// A recording prompter under which something happens while the first box is open, as
// another user's change does while this user reads the question.
class AskingPrompter : public RecordingPrompter
{
public:
    std::function<void()> whileAsked;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                        QWidget* parent) override
    {
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return RecordingPrompter::message(icon, title, text, buttons, defaultButton, parent);
    }
    int choice(QMessageBox::Icon icon, const QString& title, const QString& text, const QStringList& buttonTexts,
               int defaultIndex, QWidget* parent) override
    {
        if (whileAsked)
            std::exchange(whileAsked, nullptr)();
        return RecordingPrompter::choice(icon, title, text, buttonTexts, defaultIndex, parent);
    }
};

// The rows that each deletion would remove, counted.
QString stored()
{
    QSqlQuery q = sharedDatabase->query(
        QStringLiteral("SELECT (SELECT count(*) FROM tb_nodes), (SELECT count(*) FROM tag_relationships), "
                       "(SELECT count(*) FROM tag_groups), (SELECT count(*) FROM browsing_trees), "
                       "(SELECT count(*) FROM tags), (SELECT count(*) FROM files);"),
        true);
    if (!q.isValid())
        return QStringLiteral("failed");
    QStringList counts;
    for (int column = 0; column < 6; ++column)
        counts << q.value(column).toString();
    q.finish();
    return counts.join(QLatin1Char(' '));
}

QModelIndex rowNamed(const QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (model->index(row, 0, parent).data().toString().trimmed() == name)
            return model->index(row, 0, parent);
    return QModelIndex();
}

} // namespace

class TestAnsweredQuestions : public WindowTestCase
{
    Q_OBJECT

private slots:
    void changeAfterTheAnswerIsCheckedAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("a node with children") << "node";
        QTest::newRow("nodes, one with children") << "nodes";
        QTest::newRow("a tag relationship with children") << "relationship";
        QTest::newRow("a tag group holding tags") << "group";
        QTest::newRow("a browsing tree") << "tree";
        QTest::newRow("files chosen to add") << "add";
        QTest::newRow("a linked file renamed to a name in use") << "rename";
    }
    void changeAfterTheAnswerIsCheckedAgain()
    {
        QFETCH(QString, change);
        QTemporaryDir folder;
        const QString chosen = folder.filePath(QStringLiteral("chosen.txt"));
        const QString linked = folder.filePath(QStringLiteral("linked.txt"));
        QVERIFY(DatabaseFixture::writeDiskFile(chosen, "chosen") && DatabaseFixture::writeDiskFile(linked, "linked"));
        PgTestDatabase server;
        TOVIK_REQUIRE_PG(server);
        {
            // Node 1 (beach) holds node 2 (sand); node 3 (sea) is a leaf. The relationship of
            // beach holds sand. The group "coast" holds beach. Tree 5 is another browsing tree.
            DatabaseFixture db(server.details());
            QVERIFY(db.ok() && db.addTag(QStringLiteral("beach"), 1) && db.addTag(QStringLiteral("sand"), 2)
                    && db.addTag(QStringLiteral("sea"), 3));
            QVERIFY(db.addNode(1, 0, 1) && db.addNode(2, 1, 2) && db.addNode(3, 0, 3));
            QVERIFY(db.addRelationship(QStringLiteral("1")) && db.addRelationship(QStringLiteral("1.2")));
            QVERIFY(db.addGroup(QStringLiteral("coast"), {1}, 4));
            QVERIFY(db.exec(QStringLiteral("INSERT INTO browsing_trees (tree_id, tree_name) VALUES (5, 'other');")));
            // The linked file 1; "chosen.txt" beside it is not in the database.
            QVERIFY(db.addFile(DatabaseFixture::File(QStringLiteral("linked.txt"))
                                   .at(linked, QStringLiteral("linked.txt"))
                                   .withId(1)
                                   .withStorage(1)
                                   .withSize(6)));
            db.close();
        }
        Window w;
        QVERIFY(w.window->openRemoteDatabase(server.details()));
        const QString before = stored();
        QCOMPARE(before, QStringLiteral("3 2 1 2 3 1"));

        TBtreeModel* tree = TBtreeModel::instance;
        const QModelIndex all = tree->index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(tree, all, "beach").isValid(), 30000);
        TRmodel* relationships = w.window->relationshipModel();
        QTRY_VERIFY_WITH_TIMEOUT(rowNamed(relationships, QModelIndex(), "beach").isValid(), 30000);

        DatabaseModificationManager* manager = DatabaseModificationManager::instance();
        manager->takeLatestAsSeen(); // all that the window shows is read
        QSignalSpy reloads(manager, &DatabaseModificationManager::updateData);
        QSignalSpy notices(manager, &DatabaseModificationManager::showWarning);
        AskingPrompter asking;
        asking.standardAnswers.enqueue(QMessageBox::Ok);
        bool changed = false;
        asking.whileAsked = [&server, &changed] {
            DatabaseFixture other(server.details());
            changed = other.exec(QStringLiteral("UPDATE tags SET tag_name = 'dunes' WHERE tag_id = 2;"));
            other.close();
        };
        w.dialogs.files = [&asking, &chosen](QWidget*, const QString&, const QString&) {
            asking.whileAsked();
            return QStringList{chosen};
        };

        if (change == "node") {
            QVERIFY(!tree->deleteNodeWithSubtree(rowNamed(tree, all, "beach"), true));
        } else if (change == "nodes") {
            tree->deleteNodes({rowNamed(tree, all, "beach"), rowNamed(tree, all, "sea")});
        } else if (change == "relationship") {
            QVERIFY(!relationships->deleteRelationshipSubtree(rowNamed(relationships, QModelIndex(), "beach")));
        } else if (change == "group") {
            TagGroupModel groups(nullptr, sharedDatabase);
            QVERIFY(groups.rowOfGroup(4) >= 0);
            QVERIFY(!groups.removeGroups({groups.rowOfGroup(4)}));
        } else if (change == "add") {
            w.window->addFiles();
        } else if (change == "rename") {
            // Asked for another name (the one taken is a file on disk); the answer is
            // "Use New Name".
            asking.choiceAnswers.enqueue(0);
            QVERIFY(!w.window->contentsModel()->storeEditedText(1, File::NameKind, QStringLiteral("chosen.txt")));
        } else {
            BrowsingTreeDialog dialog(w.window);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto* table = dialog.findChild<QTableView*>();
            QVERIFY(table);
            QModelIndex other;
            for (int row = 0; row < table->model()->rowCount(); ++row)
                if (table->model()->index(row, 0).data(BrowsingTreeTableModel::TreeIdRole).toLongLong() == 5)
                    other = table->model()->index(row, 0);
            QVERIFY(other.isValid());
            table->setCurrentIndex(other);
            dialog.deleteBrowsingTree();
        }

        // The question was asked and the other user's change came while it was open.
        QVERIFY(changed);
        QCOMPARE(asking.count(), change == "add" ? 0 : 1);
        // Nothing was deleted; the views reload and the user is told why.
        QCOMPARE(stored(), before);
        QSqlQuery name = sharedDatabase->query(QStringLiteral("SELECT file_name FROM files WHERE file_id = 1;"), true);
        QVERIFY(name.isValid());
        QCOMPARE(name.value(0).toString(), QStringLiteral("linked.txt"));
        name.finish();
        QVERIFY(QFile::exists(linked));
        QCOMPARE(reloads.count(), 1);
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.first().at(1).toString(), QStringLiteral("Local data is updating."));
    }
};

TOVIK_TEST_MAIN(TestAnsweredQuestions)
#include "tst_answeredquestions.moc"
