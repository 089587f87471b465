#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

// An in-memory copy of the settings store for the settings that are read very often (the
// browsing-tree sort type and the manual node orders). Loaded once on first use; writes
// stay in memory until destroy() writes them back. The write-back touches only the keys
// set through the cache, so a key that another part wrote straight into the store during
// the run keeps that value.
class SettingsCache
{
public:
    static SettingsCache* instance();
    // Writes the cache back (when it exists), deletes it and forgets it.
    static void destroy();

    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    void setValue(const QString& key, const QVariant& value);
    // Writes the keys set through the cache into the store.
    void flush();

private:
    SettingsCache();
    ~SettingsCache();
    SettingsCache(const SettingsCache&) = delete;
    SettingsCache& operator=(const SettingsCache&) = delete;
    void load();

    QHash<QString, QVariant> values;
    QSet<QString> changedKeys;
};
