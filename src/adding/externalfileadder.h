#pragma once

#include <QSet>
#include <QSettings>

#include "adding/addingseams.h"
#include "adding/fileadder.h"
#include "adding/filewriter.h"
#include "files/file.h"

// Adds files and folders from disk for one add operation of the worker: walks them (with
// folder-name tags and nodes), groups duplicates, and adds one file at a time.
class ExternalFileAdder : public FileAdder
{
    Q_OBJECT
public:
    ExternalFileAdder(Database* database, Stopper* stopper);
    ~ExternalFileAdder() override;
    // How long before it is read a file's last change must lie for its checksum or its
    // bytes read ahead to be trusted (ChecksumAhead::recentChangeMs); set before an add.
    void setRecentChangeMs(qint64 ms) { mAhead.setRecentChangeMs(ms); }

    QList<FileInfoWithTags> groupAndGetNonDuplicates(const QList<FileInfoWithTags>& pairs, const AddTarget& target,
                                                     idList& tags, bool duplicateManagement);
    PresentableDuplicate presentDuplicate(id file, idList tags) override;
    // Adds one file with its tags inside a savepoint of its own. Empty text on success (then
    // added is true); otherwise the message for the user.
    QString addFile(const FileInfoWithTags& pair, id& fileId, id& loadId, id& thumbnailId, File*& newFile, bool link,
                    bool* added = nullptr);
    // The chosen duplicates as files to add. When the operation's first files were stored
    // and committed before the user was asked (afterStoredStage), the chosen files' contents
    // are held first (ContentLocks), and a chosen file that was held back for its name alone
    // is looked for again: contents that another add stored meanwhile are not stored twice;
    // the file's tags go to that stored file (storedMeanwhile).
    QList<FileInfoWithTags> addChosenDuplicates(const idList& chosen, bool afterStoredStage = false);
    // The candidates that the user is shown for their names alone (checked again when chosen).
    void setHeldBackForName(const idList& candidates) { mHeldBackForName = candidates; }
    // A new transaction of the same operation begins: what was read of the database in the
    // last one (the next ids of storage and of paths) is read again.
    void forgetTransactionState();
    // The database files that chosen files turned out to be since the user was asked;
    // emptied by the call.
    idList takeStoredMeanwhile();
    // Of the chosen files that turned out to be stored meanwhile, those stored under another
    // name than their own, each as its path and the name of the stored file that stands for
    // it (read on the operation's connection); emptied by the call.
    QList<QPair<QString, QString>> takeLinkedUnderOtherNames();
    // Whether the operation's first files were committed before the user was asked, so that a
    // later failure loses the chosen duplicates alone.
    bool storedBeforeAsking = false;

    FileAddingResult addFileLowLevel(const QFileInfo& info, id& fileId, id& loadId, id& thumbnailId, bool& hasThumbnail,
                        qint64& additionTime, const QString& idCode, bool external, quint32* storedChecksum = nullptr);
    // What the walk and the duplicate check recorded of the file being added.
    struct CheckedDetails {
        qint64 size = -1;
        qint64 checksum = -1; // -1: not computed
        bool listed() const { return size >= 0; }
    };
    CheckedDetails checkedDetails();
    // Whether a file of the database has these contents' checksum and size (true when the
    // question fails: the file is then not stored as new).
    bool databaseHasContents(quint32 checksum, qint64 size);
    // Whether the database (its page limit and its disk) has room for a file of that many
    // bytes, so that a full database refuses the file instead of failing inside the write.
    bool hasRoomFor(qint64 bytes, bool external);

    // Why each file or folder that the walk left out was left out, for the user.
    QStringList leftOut;
    bool tagsOrNodesCreated = false;
    bool createNodes = true;
    bool existingNodeFound = false;
    bool checkForExistingNode = true;

signals:
    void doingSomething(const QString& text);
    void startProgress();
    void progressUnknown();
    void progress(float percent);
    void manipulatedFiles(const idList& ids, const QList<File*>& files);

private:
    struct WalkState {
        id workingIds = 0;
        id nextTagId = 0;
        id nextNodeId = 0;
        idList tags;
        idList nodes;
    };
    void recursiveAddForDuplicateCheck(const QFileInfo& entry, WalkState& walk, int depth, int limit,
                                       QSet<QString>& visited, bool walkCreatesNodes);
    id findTagNamed(const QString& name);
    void addFolderTagsAndNodes(bool& tagAdded, bool& nodeAdded, const QFileInfo& folder, WalkState& walk,
                               bool walkCreatesNodes);
    // Waits for and holds, until the operation's transaction ends, the server's locks of
    // the contents that the candidates may have (nothing on a local database).
    void holdCandidateContents();
    void holdContentsOfSizes(const QList<qint64>& sizes);
    // The stored file with the candidate's contents, or 0.
    id storedCopyOf(id candidate, const QString& path);
    // What a failure while storing tells of the operation's files.
    QString noneStoredText() const;
    void groupDuplicates();
    idList withoutDistinctContents(const idList& sizeMatches);
    void checksumFiles(const idList& ids);
    QList<FileInfoWithTags> gatherFileInformation();
    QString workingPath(id workingId);

    FileWriter writer;
    ChecksumAhead mAhead; // after writer: its background hashing ends first
    QHash<QString, RegularFile::Signature> mToldApart; // large files told apart without a checksum
    QString currentPath;
    // Why the last file that could not be opened was not opened.
    QString openFailure;
    QSettings* settings;
    quint64 mNextPathId = 0;
    qint64 mPageSize = -1; // read once per operation, with the two below
    qint64 mMaxPages = -1;
    QByteArray mDatabaseFolder;
    idList mHeldBackForName;
    idList mStoredMeanwhile;
    // Chosen files found stored meanwhile: their paths and the stored files.
    QList<QPair<QString, id>> mLinkedMeanwhile;
};
