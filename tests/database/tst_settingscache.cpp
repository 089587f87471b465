/*
 * Checks a settings cache that copies the stored settings once, then serves reads and takes writes
 * in memory until a flush or its destruction puts its changes back. The tests fill the store
 * through plain QSettings objects, drive the one shared cache, and look at the store again through
 * QSettings. Order matters: a value has to be in the store before the instance() call that creates
 * the cache, or the cache will not see it.
 */
#include "testmain.h"

#include <QSettings>

#include "database/settingscache.h"

class TestSettingsCache : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readsWhatTheStoreHeldAtLoad();
    void absentKeyGivesDefault();
    void writesStayInMemoryUntilDestroyed();
    void directWritesDuringTheRunSurvive();
    void cacheWriteWinsOverDirectWriteOfSameKey();
    void destroyThenInstanceLoadsAFreshCopy();
    void flushTwiceDoesNotUndoLaterDirectWrites();
};

void TestSettingsCache::init()
{
    QSettings().clear();
}

void TestSettingsCache::cleanup()
{
    // The cache has to go first: destroying it writes its pending changes to the store, so
    // clearing before that would let them come back and leak into the next test.
    SettingsCache::destroy();
    QSettings().clear();
}

void TestSettingsCache::readsWhatTheStoreHeldAtLoad()
{
    {
        QSettings settings;
        settings.setValue("PreferencesDialog/nodeSortingType", 2);
        // QSettings takes the slashes of the path as group separators too, so this entry lies
        // several groups deep while topLevel lies in none. Both must be found under their full
        // keys.
        settings.setValue("BrowsingTreeOrder/'/a/b.tov'", QStringList{"3", "1"});
        settings.setValue("topLevel", "x");
    }
    SettingsCache* cache = SettingsCache::instance();
    QCOMPARE(SettingsCache::instance(), cache);
    QCOMPARE(cache->value("PreferencesDialog/nodeSortingType", 1).toInt(), 2);
    QCOMPARE(cache->value("BrowsingTreeOrder/'/a/b.tov'").toStringList(), (QStringList{"3", "1"}));
    QCOMPARE(cache->value("topLevel").toString(), QString("x"));

    // Loaded once: a later direct write is not seen through the cache.
    QSettings().setValue("PreferencesDialog/nodeSortingType", 1);
    QCOMPARE(cache->value("PreferencesDialog/nodeSortingType", 1).toInt(), 2);
}

void TestSettingsCache::absentKeyGivesDefault()
{
    SettingsCache* cache = SettingsCache::instance();
    QCOMPARE(cache->value("PreferencesDialog/nodeSortingType", 1).toInt(), 1);
    // Without a default the result is an invalid QVariant, which tells an absent key from a stored
    // value.
    QVERIFY(!cache->value("never/set").isValid());
    QCOMPARE(cache->value("PreferencesDialog/NodeSortingType", 7).toInt(), 7); // keys compare exactly
}

void TestSettingsCache::writesStayInMemoryUntilDestroyed()
{
    SettingsCache* cache = SettingsCache::instance();
    cache->setValue("PreferencesDialog/nodeSortingType", 2);
    QCOMPARE(cache->value("PreferencesDialog/nodeSortingType", 1).toInt(), 2);
    // A QSettings object reads the store itself, so the missing key shows that setValue() did not
    // write through.
    QVERIFY(!QSettings().contains("PreferencesDialog/nodeSortingType"));

    SettingsCache::destroy();
    QCOMPARE(QSettings().value("PreferencesDialog/nodeSortingType").toInt(), 2);
    SettingsCache::destroy(); // nothing left to destroy
}

void TestSettingsCache::directWritesDuringTheRunSurvive()
{
    {
        QSettings settings;
        settings.setValue("PreferencesDialog/autoTagging", false);
        settings.setValue("MainWindow/lastDBdir", "/old");
    }
    SettingsCache* cache = SettingsCache::instance();
    // This is the one key changed through the cache, which by now also holds false and "/old".
    // Writing the whole copy back would put those over the newer direct writes, so only changed
    // keys may be written.
    cache->setValue("PreferencesDialog/nodeSortingType", 2);

    // Other parts write straight into the store while the program runs.
    {
        QSettings settings;
        settings.setValue("PreferencesDialog/autoTagging", true);
        settings.setValue("MainWindow/lastDBdir", "/new");
        settings.remove("MainWindow/lastDBdir");
        settings.setValue("MainWindow/lastDBdir", "/newer");
    }
    SettingsCache::destroy();

    QSettings settings;
    QCOMPARE(settings.value("PreferencesDialog/autoTagging").toBool(), true);
    QCOMPARE(settings.value("MainWindow/lastDBdir").toString(), QString("/newer"));
    QCOMPARE(settings.value("PreferencesDialog/nodeSortingType").toInt(), 2);
}

void TestSettingsCache::cacheWriteWinsOverDirectWriteOfSameKey()
{
    SettingsCache* cache = SettingsCache::instance();
    cache->setValue("BrowsingTreeOrder/db", QStringList{"5", "4"});
    // This write is the later one, yet it loses: the cached list 5, 4 reaches the store at
    // destroy() and replaces the 1.
    QSettings().setValue("BrowsingTreeOrder/db", QStringList{"1"});
    SettingsCache::destroy();
    QCOMPARE(QSettings().value("BrowsingTreeOrder/db").toStringList(), (QStringList{"5", "4"}));
}

void TestSettingsCache::destroyThenInstanceLoadsAFreshCopy()
{
    SettingsCache::instance()->setValue("PreferencesDialog/nodeSortingType", 2);
    SettingsCache::destroy();
    QSettings().setValue("PreferencesDialog/nodeSortingType", 1);
    // A copy kept from before destroy() would still give 2.
    QCOMPARE(SettingsCache::instance()->value("PreferencesDialog/nodeSortingType").toInt(), 1);
}

void TestSettingsCache::flushTwiceDoesNotUndoLaterDirectWrites()
{
    SettingsCache* cache = SettingsCache::instance();
    cache->setValue("PreferencesDialog/nodeSortingType", 2);
    cache->flush();
    QCOMPARE(QSettings().value("PreferencesDialog/nodeSortingType").toInt(), 2);
    // Written back already; a direct write afterwards is the newest word.
    QSettings().setValue("PreferencesDialog/nodeSortingType", 1);
    // The flush must have cleared the record of pending changes; otherwise this would write the 2
    // again over the 1.
    SettingsCache::destroy();
    QCOMPARE(QSettings().value("PreferencesDialog/nodeSortingType").toInt(), 1);
}

TOVIK_TEST_MAIN(TestSettingsCache)
#include "tst_settingscache.moc"
