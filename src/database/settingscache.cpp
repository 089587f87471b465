/*
 * Answers look-ups from a hash that the constructor fills from QSettings, while setValue() notes
 * each key it touches in changedKeys so that flush() knows what to hand back.
 */
#include "database/settingscache.h"

#include <QSettings>

namespace {
SettingsCache* theCache = nullptr;
}

SettingsCache::SettingsCache()
{
    load();
}

SettingsCache::~SettingsCache() = default;

SettingsCache* SettingsCache::instance()
{
    if (!theCache)
        theCache = new SettingsCache;
    return theCache;
}

void SettingsCache::destroy()
{
    // Nothing to write without an instance; a later instance() call makes a new one, which reads
    // the store afresh.
    if (!theCache)
        return;
    theCache->flush();
    delete theCache;
    theCache = nullptr;
}

void SettingsCache::load()
{
    values.clear();
    changedKeys.clear();
    QSettings settings;
    const QStringList keys = settings.allKeys();
    for (const QString& key : keys)
        values.insert(key, settings.value(key));
}

QVariant SettingsCache::value(const QString& key, const QVariant& defaultValue) const
{
    const auto it = values.constFind(key);
    // The default stands in for absent keys only: a key stored with an invalid value still returns
    // that value.
    return it == values.constEnd() ? defaultValue : it.value();
}

void SettingsCache::setValue(const QString& key, const QVariant& value)
{
    values.insert(key, value);
    changedKeys.insert(key);
}

void SettingsCache::flush()
{
    if (changedKeys.isEmpty())
        return;
    QSettings settings;
    for (const QString& key : qAsConst(changedKeys))
        settings.setValue(key, values.value(key));
    // Must come before the status check, which then covers the actual write; after an error
    // changedKeys stays filled and the next flush() tries again.
    settings.sync();
    // Written: from now on the store holds them, and a later direct write wins again.
    if (settings.status() == QSettings::NoError)
        changedKeys.clear();
}
