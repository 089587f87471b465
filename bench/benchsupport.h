#pragma once

// Small helpers shared by the benchmarks.

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <algorithm>
#include <cstdio>

#include "database/database.h"

// A field of /proc/self/status in kilobytes ("VmHWM:", "VmRSS:"); -1 where it cannot be read.
inline long memoryKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

// A message handler that lets only critical and fatal messages through, to standard error.
inline void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

inline double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    if (n == 0)
        return 0;
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Moves the whole write-ahead log into the database file, as a database is found when it is
// opened; tries again while the background checkpoint of the database holds the log.
inline bool checkpointed(Database& db)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const QSqlQuery row = db.query(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        if (row.isValid() && row.value(0).toInt() == 0)
            return true;
        QThread::msleep(50);
    }
    std::fprintf(stderr, "the write-ahead log could not be checkpointed\n");
    return false;
}

// A private home and settings store, so that a benchmark never reads or changes the user's
// settings; made before the application object, useForSettings() after it.
struct BenchHome {
    QTemporaryDir home;
    BenchHome()
    {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    void useForSettings() const
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
        QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    }
};
