#pragma once

#include <functional>

#include "files/contentslinks.h"

// Answers what a contents model asks of the browsing tree and of the tag side with what a
// test sets; an unset answer is "nothing there" (no open node, no tag, nothing taken).
class ContentsLinksDouble : public ContentsQuerySource, public FileTagActions
{
public:
    std::function<QString()> nodeQuery;
    std::function<QString(const listPair&, bool, const idList&)> queryBuilder;
    std::function<id()> nodeTag;
    std::function<bool(const QByteArray&)> dropOnNode;
    std::function<idList(const QByteArray&)> requirements;
    std::function<bool(const idList&, const idList&)> editTags;
    std::function<void(const idList&)> tagsOpened;

    QString openNodeQuery() const override { return nodeQuery ? nodeQuery() : QString(); }
    QString contentsQuery(const listPair& required, bool relationships, const idList& anyOf) const override
    {
        return queryBuilder ? queryBuilder(required, relationships, anyOf) : QString();
    }
    id openNodeTagId() const override { return nodeTag ? nodeTag() : noId; }
    bool dropOnOpenNode(const QByteArray& fileIds) override { return dropOnNode && dropOnNode(fileIds); }
    idList applyRequirements(const QByteArray& fileIds) override
    {
        return requirements ? requirements(fileIds) : idList();
    }
    bool editTagsOfFiles(const idList& files, const idList& tags) override
    {
        return editTags && editTags(files, tags);
    }
    void openTags(const idList& tags) override
    {
        if (tagsOpened)
            tagsOpened(tags);
    }
};
