#pragma once

#include <QByteArray>
#include <QString>

#include "database/types.h"

// What a contents model asks of the browsing tree. The browsing side implements it and the
// layer that assembles the program hands it to each model (ContentsModel::setQuerySource).
class ContentsQuerySource
{
public:
    virtual ~ContentsQuerySource() = default;
    // The query of the open browsing node, or a null text when no node is open.
    virtual QString openNodeQuery() const = 0;
    // The contents query of required and excluded tags, with or without the tag
    // relationships, and of tags of which any one is enough.
    virtual QString contentsQuery(const listPair& requirements, bool relationships, const idList& anyOf) const = 0;
};

// What the file operations of a contents model need of the tag side and the browsing tree.
// The tag side implements it and the layer that assembles the program hands it to each model
// (ContentsModel::setTagActions).
class FileTagActions
{
public:
    virtual ~FileTagActions() = default;
    // The tag of the open browsing node when it is a tag node, else noId.
    virtual id openNodeTagId() const = 0;
    // Files dropped on a view while a browsing node is open: the node gives them its tags.
    // False when no node is open.
    virtual bool dropOnOpenNode(const QByteArray& fileIds) = 0;
    // Files dropped on a view without an open node get the title bar's requirements; the
    // ids of the dropped files. Once the links are stored, every contents model and metadata
    // box is refreshed by the tag side.
    virtual idList applyRequirements(const QByteArray& fileIds) = 0;
    // The dialog that links and unlinks tags of files; true when accepted. As above, the
    // stored links refresh every contents model.
    virtual bool editTagsOfFiles(const idList& files, const idList& tags) = 0;
    // Opens the tags in the tag view, so that the files that carry them are shown.
    virtual void openTags(const idList& tags) = 0;
};
