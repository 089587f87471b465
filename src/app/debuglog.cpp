#include "app/debuglog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <cstdio>

namespace {
// One lock serialises whole messages of every thread, to both destinations.
QMutex logLock;
QFile* logFile = nullptr;
FILE* standardOutput = nullptr;
} // namespace

QString DebugLog::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/debugoutput.txt");
}

bool DebugLog::open(const QString& path)
{
    QMutexLocker locker(&logLock);
    delete logFile;
    logFile = new QFile(path);
    // A fresh log per run: the previous run's lines never trail behind this run's.
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        delete logFile;
        logFile = nullptr;
        return false;
    }
    return true;
}

void DebugLog::close()
{
    QMutexLocker locker(&logLock);
    if (logFile)
        logFile->close();
    delete logFile;
    logFile = nullptr;
}

bool DebugLog::isOpen()
{
    QMutexLocker locker(&logLock);
    return logFile && logFile->isOpen();
}

void DebugLog::setStandardOutput(FILE* stream)
{
    QMutexLocker locker(&logLock);
    standardOutput = stream;
}

void DebugLog::messageHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QMutexLocker locker(&logLock);
    FILE* out = standardOutput ? standardOutput : stdout;
    fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    fputc('\n', out);
    fflush(out);
    if (logFile && logFile->isOpen()) {
        // The log line ends at the first NUL of the text.
        const int end = bytes.indexOf('\0');
        logFile->write(end < 0 ? bytes : bytes.left(end));
        logFile->write("\n", 1);
        logFile->flush();
    }
}
