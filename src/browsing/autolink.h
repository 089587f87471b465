#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include "database/types.h"

class QFileSystemWatcher;

// One folder linked to browsing nodes: files that appear in it are added to the database
// and given the tags of each linked node. One object serves every node linked to the same
// folder; its rows are one row of tb_autolinks and one row of tb_nodes_autolinks per node.
// The folder is kept by its absolute path and by its path relative to the database's
// folder, so that a database moved together with its folders finds them again.
class AutoLink : public QObject
{
    Q_OBJECT
public:
    // A link to a newly chosen folder; its tb_autolinks row is stored at once.
    explicit AutoLink(const QString& absolutePath);
    // A link read from its row. The folder is looked for; a link whose folder is missing is
    // kept (valid false) and starts watching once the folder is found again.
    AutoLink(const QString& absolutePath, const QString& relativePath, const QString& linkId);

    // Whether the folder was found by its absolute path or by its relative path (resolved
    // against the database's folder); the stale one of the two is stored anew.
    bool checkPaths();
    bool isValid() const { return valid; }
    QString absolutePath() const { return absPath; }
    QString relativePath() const { return relPath; }
    QString linkId() const { return id_; }
    idList nodeIds() const { return nodes; }
    bool holdsNode(id nodeId) const { return nodes.contains(nodeId); }

    void addNode(id nodeId);
    void removeNode(id nodeId);
    // Lets go of a node whose rows are gone already; runs no statement.
    void forgetNode(id nodeId);
    void loadNodes();
    void storeLink();
    // Deletes the link's rows from both tables.
    void removeLink();
    // Stops reacting to the folder, then removeLink().
    void stopWatching();
    // Whether the folder is watched now.
    bool isWatching() const;

    // The check-due flag of a linked node (false for a node the link does not hold).
    bool nodeFlag(id nodeId) const { return flags.value(nodeId, false); }
    void setNodeFlag(id nodeId, bool due);

    bool isContinuous() const { return continuous; }
    // Continuous watching on, and the folder is checked at once.
    void startContinuous();
    void stopContinuous() { continuous = false; }
    // Checks the folder for every linked node now (in the background).
    void checkNow();

    // The folder that a relative link path names: resolved against the database's folder.
    static QString resolveRelative(const QString& relativePath);

public slots:
    void slotDirectoryModified(const QString& path);

private:
    void createWatcher();
    void watch();

    QString id_;
    QString absPath;
    QString relPath;
    QFileSystemWatcher* watcher = nullptr;
    idList nodes;
    QHash<id, bool> flags;
    bool valid = true;
    bool continuous = false;
};
