#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdio>

class QFile;

// The program's diagnostics: every message, of every type, goes to standard output and to
// the debug log "debugoutput.txt" in the home folder.
//
//   type      standard output          debug log
//   debug     the text and a line feed the text and a line feed
//   info      the text and a line feed the text and a line feed
//   warning   the text and a line feed the text and a line feed
//   critical  the text and a line feed the text and a line feed
//   fatal     the text and a line feed the text and a line feed
//
// The log starts empty at every run and each line is flushed as it is written, so that a
// crash (or the end that follows a fatal message) keeps the lines that led to it.
class DebugLog
{
public:
    // The home folder plus "/debugoutput.txt".
    static QString defaultPath();
    // Opens (and empties) the log at path; false when it cannot be opened, and the
    // messages then go to standard output only.
    static bool open(const QString& path);
    static void close();
    static bool isOpen();

    // The message handler of the process (installed with qInstallMessageHandler).
    static void debugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    // Where standard-output text goes (stdout unless a test redirects it); not owned.
    static void setStandardOutput(FILE* stream);

private:
    // The file of the debug log while it is open (null otherwise); used under the log's lock.
    inline static QFile* debugLogFile = nullptr;
};
