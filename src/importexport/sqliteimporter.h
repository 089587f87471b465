#pragma once

#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <memory>

#include "adding/importingadder.h"
#include "database/opendatabasefiles.h"

class StatementStop;

// Merges another local database, the source, into the open database on the file-adding
// worker's connection. The source is attached under the schema name fileSource; its tags
// are mapped to destination tags by name (temporary table migrationDB_tags), and every later
// step (relationships, groups, nodes, file tags) translates tag ids through that mapping.
//
// A database import copies files (rows, blocks, thumbnails, paths, tags) and holds back
// duplicates for the user's choice; a shell import gives the destination's files of equal
// contents the tags and descriptions of the shell's files and creates no file.
class SQLiteImporter : public ImportingAdder
{
    Q_OBJECT
public:
    SQLiteImporter(Database* database, Stopper* stopper);
    ~SQLiteImporter() override;

    // Makes the file-adding worker create importers of this kind.
    static void registerWithWorker();

    // ---- the two drivers and the worker's side
    void importSQLiteDB(const DatabaseContentsChoice& choice, bool duplicateManagement) override;
    void importShellDB(const DatabaseContentsChoice& choice) override;
    PresentableDuplicates takeImportDuplicates() override;
    void addChosenDuplicates(const idList& chosen) override;
    QStringList cleanupQueries() override;
    bool tagDataChanged() const override { return mTagDataChanged; }
    QString sourceError() const override { return mSourceError; }
    QStringList failedFiles() const override { return mFailedFiles; }
    idList touchedFiles() const override { return mTouchedFiles; }
    PresentableDuplicate presentDuplicate(id file, idList tags) override;
    QString report() const override { return mReport; }

    // ---- the steps
    // Attaches the source after checking that it is a sound local database with the tables
    // an import reads (without blocks and thumbnails for a shell). A stop during the checks
    // throws stoppedException.
    bool attachSource(const QString& path, bool shell = false);
    void importMetadata(const DatabaseContentsChoice& choice, bool shell);
    void importTags(bool tagToFile, bool shellOnly);
    id importTag(id sourceTag, id newId);
    void importTagRelationships();
    void importExternalChildren(const idList& components, const idList& prefix);
    void importTagGroups();
    void importTBNodes();
    void importFiles(bool checkForDuplicates);
    void importFile(const FileWithTags& entry, id loadOffset);
    void mergeDuplicateDescriptions(const PresentableDuplicates& duplicates);
    // Gives the destination's files of equal contents the shell files' descriptions and tags,
    // and makes the import's report.
    void importShellMetadata(int descriptionsMode, bool tagToFile = true);

private:
    struct SourceNode {
        id tag = 0;
        int trOptions = 0;
        int inverted = 0;
    };
    void importNodeLinks(id newParent, id sourceParent, id offset, const QHash<id, SourceNode>& nodes,
                         QSet<id>& visited);
    void checkStop();
    // While it lives, a stop also ends the statement that runs on the import's connection.
    std::unique_ptr<StatementStop> stopWhileRunning();
    id nextFree(const QString& column, const QString& table);
    id mappedTag(id sourceTag);
    bool copyBlocks(id sourceFirst, qint64 size, id newFirst, QString* problem);
    void failSource(const QString& detail);
    void setDescription(id file, const QString& text);

    // What the import took over, for its report.
    struct Taken {
        int tagsNew = 0;
        int tagsMatched = 0; // source tags that an existing tag of the name stands for
        int relationships = 0;
        int groupsNew = 0;
        int groupsJoined = 0; // existing groups that took tags
        int nodes = 0;
    };
    // The report of a shell import from the counts of the shell's files, those of them found
    // here by contents, the files here that they match, the tag links made and the
    // descriptions changed.
    QString shellReport(qint64 shellFiles, qint64 shellFilesFound, qint64 filesHere, qint64 tagLinks,
                        int descriptions) const;

    Taken mTaken;
    DatabaseContentsChoice mChoice;
    QString mReport;
    QFileInfo mSourceFile;
    // The attached source, one of this program's open database files from just before it
    // is attached until it is detached (the worker detaches it before it deletes us).
    OpenDatabaseFiles::Holder mAttached;
    bool mTagDataChanged = false;
    int mDescriptionsMode = DatabaseContentsChoice::AppendDescriptions;
    bool mTagToFile = true;
    QString mSourceError;
    QStringList mFailedFiles;
    idList mTouchedFiles;
};
