/*
 * Turns one stat() call into Facts; an empty path or a failed call leaves the defaults. Symbolic
 * links are followed, so a link reports its target.
 */
#include "platform/filestatreader.h"

#include <QFile>
#include <sys/stat.h>

FileStatReader::~FileStatReader() = default;

FileStatReader::Facts FileStatReader::read(const QString& path) const
{
    Facts facts;
    struct stat status;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0)
        return facts;
    facts.present = true;
    facts.folder = S_ISDIR(status.st_mode);
    facts.size = qint64(status.st_size);
    // Nanoseconds are cut to whole milliseconds: 5 s and 1999999 ns give 5001.
    facts.modified = QDateTime::fromMSecsSinceEpoch(qint64(status.st_mtim.tv_sec) * 1000
                                                    + status.st_mtim.tv_nsec / 1000000);
    return facts;
}
