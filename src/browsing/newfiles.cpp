/*
 * Builds the SQL that selects files by their addition date, with the cutoff worked out from the
 * clock at each query() call.
 */
#include "browsing/newfiles.h"

#include <QCoreApplication>

#include <QDateTime>
#include <QSettings>

NewFiles::NewFiles(Node* parent)
    : FixedNode(NewFilesType, parent, QCoreApplication::translate("FixedNode", "Recently added files"), QString(),
                QCoreApplication::translate("FixedNode", "Recently added files"))
{
}

QString NewFiles::queryAt(qint64 now)
{
    // Read from the store each time, so that a changed preference applies without a restart.
    const QVariant stored = QSettings().value(QStringLiteral("NewFiles/timeout"), 5);
    bool ok = false;
    const qint64 minutes = stored.toLongLong(&ok);
    // A stored value that is not a number falls back to 300 seconds, the same as the default of 5.
    // With 10 stored, time 10000 gives the limit 9400.
    const qint64 limit = ok ? now - 60 * minutes : now - 300;
    return QStringLiteral("SELECT * FROM files AS t0 WHERE t0.addition_date>%1;").arg(limit);
}

QString NewFiles::query() const
{
    return queryAt(QDateTime::currentSecsSinceEpoch());
}
