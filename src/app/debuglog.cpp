#include "app/debuglog.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <cstdio>

namespace {
// One lock serialises whole messages of every thread, to both destinations.
QMutex logLock;
FILE* standardOutput = nullptr;
} // namespace

QString DebugLog::defaultPath()
{
    return QDir::homePath() + QStringLiteral("/debugoutput.txt");
}

bool DebugLog::open(const QString& path)
{
    QMutexLocker locker(&logLock);
    delete debugLogFile;
    debugLogFile = new QFile(path);
    // A fresh log per run: the previous run's lines never trail behind this run's.
    if (!debugLogFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        delete debugLogFile;
        debugLogFile = nullptr;
        return false;
    }
    return true;
}

void DebugLog::close()
{
    QMutexLocker locker(&logLock);
    if (debugLogFile)
        debugLogFile->close();
    delete debugLogFile;
    debugLogFile = nullptr;
}

bool DebugLog::isOpen()
{
    QMutexLocker locker(&logLock);
    return debugLogFile && debugLogFile->isOpen();
}

void DebugLog::setStandardOutput(FILE* stream)
{
    QMutexLocker locker(&logLock);
    standardOutput = stream;
}

void DebugLog::debugMessageHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QMutexLocker locker(&logLock);
    FILE* out = standardOutput ? standardOutput : stdout;
    fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    fputc('\n', out);
    fflush(out);
    if (debugLogFile && debugLogFile->isOpen()) {
        // The log line ends at the first NUL of the text.
        const int end = bytes.indexOf('\0');
        debugLogFile->write(end < 0 ? bytes : bytes.left(end));
        debugLogFile->write("\n", 1);
        debugLogFile->flush();
    }
}
