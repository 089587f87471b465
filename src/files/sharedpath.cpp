#include "files/sharedpath.h"

#include <QMutex>
#include <QSet>
#include <QStringView>

namespace {

// Beyond this many folders the table starts afresh: the paths made so far keep their
// strings, only the sharing with later ones is lost.
constexpr int maxSharedFolders = 1 << 16;

QMutex tableLock;
QSet<QString>& folderTable()
{
    static QSet<QString> table;
    return table;
}

// The table's string of a folder, added when it is new.
QString sharedFolder(QStringView folder)
{
    // Records come in folder order, so the last few folders a thread asked for are asked for
    // again and again; they are answered without the table's lock.
    constexpr int recentCount = 4;
    thread_local QString recent[recentCount];
    thread_local int nextRecent = 0;
    for (const QString& known : recent)
        if (QStringView(known) == folder)
            return known;

    QString shared;
    {
        const QString key = QString::fromRawData(folder.data(), int(folder.size()));
        QMutexLocker locker(&tableLock);
        QSet<QString>& table = folderTable();
        auto it = table.constFind(key);
        if (it != table.constEnd()) {
            shared = *it;
        } else {
            if (table.size() >= maxSharedFolders)
                table.clear();
            shared = folder.toString();
            table.insert(shared);
        }
    }
    recent[nextRecent] = shared;
    nextRecent = (nextRecent + 1) % recentCount;
    return shared;
}

} // namespace

SharedPath::SharedPath(const QString& path, const QString& name)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        leaf = path;
        return;
    }
    folder = sharedFolder(QStringView(path).left(slash + 1));
    const QStringView rest = QStringView(path).mid(slash + 1);
    if (rest.isEmpty())
        return;
    leaf = rest == QStringView(name) ? name : rest.toString();
}

bool SharedPath::equals(const QString& text) const
{
    if (folder.isEmpty())
        return leaf == text;
    if (text.size() != folder.size() + leaf.size())
        return false;
    const QStringView view(text);
    return view.left(folder.size()) == QStringView(folder) && view.mid(folder.size()) == QStringView(leaf);
}
