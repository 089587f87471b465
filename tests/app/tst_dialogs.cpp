// The preferences dialog and the server connection dialog.

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>

#include "app/databaseconnectdialog.h"
#include "app/makerserver.h"
#include "app/updatehandler.h"
#include "app/preferencesdialog.h"
#include "platform/settingskeys.h"
#include "database/settingscache.h"
#include "localhttpserver.h"
#include "recordingprompter.h"
#include "testmain.h"

namespace {

// Most keys of the dialog are in this group; keys of other groups, such as "NewFiles/timeout", are
// written out in full.
const QString P = QStringLiteral("PreferencesDialog/");

// The key must belong to a check box: for a control of another type the cast gives null. The same
// holds for spin() and spin boxes.
QCheckBox* box(PreferencesDialog& d, const QString& key) { return qobject_cast<QCheckBox*>(d.control(key)); }
QSpinBox* spin(PreferencesDialog& d, const QString& key) { return qobject_cast<QSpinBox*>(d.control(key)); }

} // namespace

// The tests share the settings store and the settings cache. The preferences dialog reads the
// store when it is constructed, so a test stores its values first and builds the dialog
// afterwards. No dialog is shown: controls are set directly, and accept() or reject() stands for
// Ok or Cancel.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row, so every one starts
    // from an empty store.
    void init()
    {
        QSettings().clear();
        // The cache goes as well, or values read by the test before would outlive the cleared
        // store.
        SettingsCache::destroy();
    }

    void anEmptyStoreShowsTheDefaultsAndOkWritesThemAll()
    {
        PreferencesDialog d(nullptr);
        // The loop follows the dialog's own table, so a key added there is covered without a
        // change here.
        for (const PreferencesDialog::Key& k : PreferencesDialog::keys()) {
            QWidget* w = d.control(k.key);
            QVERIFY2(w, qPrintable(k.key));
            if (auto* s = qobject_cast<QSpinBox*>(w)) {
                QCOMPARE(s->value(), k.defaultValue.toInt());
                QCOMPARE(s->minimum(), k.minimum);
                QCOMPARE(s->maximum(), k.maximum);
            } else {
                // QAbstractButton is the common base of check boxes and radio buttons, so one cast
                // serves both.
                QCOMPARE(qobject_cast<QAbstractButton*>(w)->isChecked(), k.defaultValue.toBool());
            }
        }
        QVERIFY(d.manualOrder->isChecked());
        d.accept();
        QSettings settings;
        for (const PreferencesDialog::Key& k : PreferencesDialog::keys())
            QCOMPARE(settings.value(k.key), k.defaultValue);
        // The loop above only compares the table with what was written from it; this literal value
        // notices when the default itself changes.
        QCOMPARE(settings.value(P + "checkForUpdates").toBool(), true);
    }

    void storedValuesAreClampedToTheirRanges_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("cache below") << "ThumbnailCache/thumbnailCacheSize" << 100 << 150;
        QTest::newRow("timeout above") << "NewFiles/timeout" << 99999 << 36000;
        QTest::newRow("limit below") << P + "autoTagRecursionLimit" << 0 << 1;
        // 601 is one above the maximum, so this row pins the exact edge of the range: 600 is still
        // allowed.
        QTest::newRow("slideshow above") << P + "slideshowIncrementTime" << 601 << 600;
    }
    void storedValuesAreClampedToTheirRanges()
    {
        QFETCH(QString, key);
        QFETCH(int, stored);
        QFETCH(int, shown);
        QSettings().setValue(key, stored);
        PreferencesDialog d(nullptr);
        QCOMPARE(spin(d, key)->value(), shown);
        // Ok writes the value shown, so a stored value out of range is corrected: a stored 100
        // becomes 150 in the box and then in the store.
        d.accept();
        QCOMPARE(QSettings().value(key).toInt(), shown);
    }

    void duplicateOptionsDependOnEachOther()
    {
        PreferencesDialog d(nullptr);
        QCheckBox* management = box(d, P + "duplicateManagementEnabled");
        QCheckBox* list = box(d, P + "listDuplicates");
        QCheckBox* names = box(d, P + "checkForNameDuplicates");
        // Checked first, so that the clearing by the management box below can be seen.
        names->setChecked(true);
        management->setChecked(false);
        QVERIFY(!list->isChecked() && !list->isEnabled());
        QVERIFY(!names->isChecked() && !names->isEnabled());
        // Switching management on again enables both boxes but does not bring back their earlier
        // checks.
        management->setChecked(true);
        QVERIFY(list->isEnabled() && !list->isChecked());
        QVERIFY(names->isEnabled() && !names->isChecked());
        // Cancel writes nothing.
        d.reject();
        // init() emptied the store, so a key found here could only come from this dialog.
        QVERIFY(!QSettings().contains(P + "duplicateManagementEnabled"));
    }

    void theRecursionLimitFollowsItsCheckBox()
    {
        PreferencesDialog d(nullptr);
        QVERIFY(!spin(d, P + "autoTagRecursionLimit")->isEnabled());
        box(d, P + "autoTagRecursionLimitSet")->setChecked(true);
        QVERIFY(spin(d, P + "autoTagRecursionLimit")->isEnabled());
        // Written straight to the store while the first dialog is still open. The second dialog
        // must enable the spin box from the stored value at construction, without a click on the
        // check box.
        QSettings().setValue(P + "autoTagRecursionLimitSet", true);
        PreferencesDialog again(nullptr);
        QVERIFY(spin(again, P + "autoTagRecursionLimit")->isEnabled());
        // Auto-tagging switched off and on again leaves an unchecked limit unchangeable.
        box(again, P + "autoTagRecursionLimitSet")->setChecked(false);
        box(again, P + "autoTagging")->setChecked(false);
        QVERIFY(!box(again, P + "autoTagRecursionLimitSet")->isEnabled());
        // The limit's spin box depends on two check boxes. Switching auto-tagging on may enable
        // the limit's check box, but the spin box has to stay disabled while that one is
        // unchecked.
        box(again, P + "autoTagging")->setChecked(true);
        QVERIFY(box(again, P + "autoTagRecursionLimitSet")->isEnabled());
        QVERIFY(!spin(again, P + "autoTagRecursionLimit")->isEnabled());
    }

    void theOrderAndTheLinkModeAreAnnounced()
    {
        {
            // Ok without a change must announce nothing, so listeners do no needless work; the
            // block ends this dialog before the next one is built.
            PreferencesDialog d(nullptr);
            QSignalSpy order(&d, &PreferencesDialog::nodesSortTypeChanged);
            QSignalSpy link(&d, &PreferencesDialog::autoLinkContinuously);
            d.accept();
            QCOMPARE(order.count(), 0);
            QCOMPARE(link.count(), 0);
        }
        PreferencesDialog d(nullptr);
        QSignalSpy order(&d, &PreferencesDialog::nodesSortTypeChanged);
        QSignalSpy link(&d, &PreferencesDialog::autoLinkContinuously);
        d.alphabeticalOrder->setChecked(true);
        auto* continuously = qobject_cast<QRadioButton*>(d.control(P + "autoLinkContinuously"));
        auto* whenSelected = qobject_cast<QRadioButton*>(d.control(P + "autoLinkWhenSelected"));
        // The mode is switched away and back before Ok. The two changes must give one announcement
        // with the final choice, not one per click.
        whenSelected->setChecked(true);
        continuously->setChecked(true);
        d.accept();
        QCOMPARE(order.count(), 1);
        QCOMPARE(order.first().first().value<SettingsKeys::NodeSortingType>(), SettingsKeys::Alphabetical);
        // The order is also read back through the cache, which must already hold the new value
        // after Ok. The literal 2 pins the stored number: if it changed, settings already saved
        // would be read as another order.
        QCOMPARE(SettingsCache::instance()->value(SettingsKeys::nodeSortingTypeKey).toInt(), 2);
        QCOMPARE(link.count(), 1);
        QCOMPARE(link.first().first().toBool(), true);
    }

    // "Test" asks the maker's server for its version and tells the result in one box per click.
    void theTestButtonTellsWhetherTheServerAnswers_data()
    {
        QTest::addColumn<QString>("server"); // "answering", "refusing" or "none"
        QTest::addColumn<QString>("text");
        QTest::newRow("answer") << "answering" << "Update check succeeded.";
        QTest::newRow("refused connection") << "refusing" << "Could not contact 127.0.0.1 to check for updates.";
        // The refused connection is reported with the host alone, but this address appears in the
        // message exactly as it is stored.
        QTest::newRow("no address set") << "none" << "Could not contact ftp://127.0.0.1/ to check for updates.";
    }
    void theTestButtonTellsWhetherTheServerAnswers()
    {
        QFETCH(QString, server);
        QFETCH(QString, text);
        LocalHttpServer http;
        // The "answering" row sets no address of its own and relies on this call. The other rows
        // overwrite the address afterwards, so this call has to come first.
        QVERIFY(http.listenAsMakerServer());
        http.respond("/CurrentVersionWIN.php", {200, "<tov>4.0.0</v>"});
        if (server == "refusing")
            QSettings().setValue(MakerServer::addressKey, LocalHttpServer::refusingAddress());
        else if (server == "none")
            QSettings().setValue(MakerServer::addressKey, QStringLiteral("ftp://127.0.0.1/"));
        RecordingPrompter prompter;
        PreferencesDialog d(nullptr);

        // A fixed-size button beside "Check for updates" in the "Updates" group.
        QPushButton* test = d.testButton;
        QVERIFY(test);
        QCOMPARE(test->text(), QStringLiteral("Test"));
        QCOMPARE(test->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        auto* group = qobject_cast<QGroupBox*>(test->parentWidget());
        QVERIFY(group);
        QCOMPARE(group->title(), QStringLiteral("Updates"));
        auto* grid = qobject_cast<QGridLayout*>(group->layout());
        QVERIFY(grid);
        QCOMPARE(grid->itemAtPosition(0, 1)->widget(), static_cast<QWidget*>(test));
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), d.control(P + "checkForUpdates"));

        // The second click shows that the button works again after the first box, and that its
        // connections do not pile up: the count must be 1 after the first click and 2 after the
        // second.
        for (int click = 1; click <= 2; ++click) {
            test->click();
            QTRY_COMPARE_WITH_TIMEOUT(prompter.count(), click, 10000);
            const RecordingPrompter::Shown shown = prompter.all().last();
            // The icon and title are the same for success and failure; only the text tells them
            // apart.
            QCOMPARE(shown.icon, QMessageBox::Information);
            QCOMPARE(shown.title, QStringLiteral("Checked Connection"));
            QCOMPARE(shown.text, text);
        }
        // The server was asked once per click, and only when it could be reached.
        QCOMPARE(http.targets.size(), server == "answering" ? 2 : 0);
        // Each box closed the connection: a later answer of the handler shows nothing.
        auto* handler = d.findChild<UpdateHandler*>();
        QVERIFY(handler);
        // The signal is emitted by hand, as if a check started elsewhere had succeeded. A
        // connection left over from a click would add a third box.
        emit handler->checkingSucceeded(true);
        QCOMPARE(prompter.count(), 2);
        // Asking is not a change of the preferences.
        d.reject();
        QVERIFY(!QSettings().contains(P + "checkForUpdates"));
    }

    void theConnectDialogAsksUntilTheDetailsAreComplete()
    {
        RecordingPrompter prompter;
        QStringList hosts;
        int passes = 0;
        // The runner takes the place of the modal loop. It gets the filled dialog, plays the user,
        // and returns true for Ok or false for Cancel.
        const DatabaseConnectDialog::Runner runDialog = [&](DatabaseConnectDialog* d) {
            ++passes;
            // Recorded before the fields are changed, so each entry shows what the dialog was
            // filled with at the start of that pass.
            hosts << d->hostNameLineEdit->text() + "|" + d->portLineEdit->text() + "|" + d->passwordLineEdit->text();
            d->passwordLineEdit->setText("pw");
            if (passes == 1)
                d->portLineEdit->setText("letters");
            else
                d->portLineEdit->setText("5433");
            d->accept();
            return true;
        };
        const DBDetails details = DatabaseConnectDialog::promptForDBDetails(
            DBDetails(" server ", 5432, "files", "ann", "old-password"), runDialog);
        QCOMPARE(passes, 2);
        // The initial password is never shown; the retry shows what was typed, port 0.
        QCOMPARE(hosts, (QStringList{" server |5432|", " server |0|"}));
        // One warning for the one failed pass; the complete details of the second pass raise none.
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QStringLiteral("Invalid database details"));
        // The spaces around the host name are kept as typed.
        QCOMPARE(details.host, QStringLiteral(" server "));
        QCOMPARE(details.port, 5433);
        QCOMPARE(details.password, QStringLiteral("pw"));
    }

    void theConnectDialogStartsFromTheStoredDetailsAndCanBeCancelled()
    {
        QString shown;
        const DatabaseConnectDialog::Runner runDialog = [&](DatabaseConnectDialog* d) {
            shown = d->hostNameLineEdit->text() + "|" + d->portLineEdit->text() + "|"
                    + d->databaseNameLineEdit->text() + "|" + d->userNameLineEdit->text();
            return false;
        };
        // Cancel is told by a null result and not by empty fields, so callers have to check isNull
        // before they use the details.
        QVERIFY(DatabaseConnectDialog::promptForDBDetails(DBDetails(), runDialog).isNull);
        // With nothing stored only the port has a default.
        QCOMPARE(shown, QStringLiteral("|5432||"));
        QSettings().setValue("MainWindow/lastHostname", "h");
        QSettings().setValue("MainWindow/lastRoleName", "r");
        DatabaseConnectDialog::promptForDBDetails(DBDetails(), runDialog);
        // Host and user name come from the store, while the port keeps its default and the
        // database name stays empty because neither was stored.
        QCOMPARE(shown, QStringLiteral("h|5432||r"));
    }
};

TOVIK_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
