#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>

#include "database/types.h"

// The process-wide set of ids of external files whose stored path no longer leads to a file.
class MissingFiles : public QObject
{
    Q_OBJECT
public:
    // The one object, created on the first call with the application object as parent.
    static MissingFiles* instance();

    void addFiles(const QSet<id>& ids);
    void removeFiles(const QSet<id>& ids);
    void clear();
    bool contains(id file) const;
    bool containsAll(const QSet<id>& ids) const;
    QSet<id> missingIDs() const;

signals:
    // Whether any file is marked after a change.
    void anyMissing(bool any);

private:
    explicit MissingFiles(QObject* parent);

    QSet<id> ids;
    mutable QMutex lock;
};
