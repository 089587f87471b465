#pragma once

#include <QByteArray>
#include <QString>

#include "database/types.h"

class Database;

// The drag formats of tags and files and the linking of dropped files to tags.

extern const char* const tagIdsMimeType;    // "tovik/tagIDs"
extern const char* const fileIdsMimeType;   // "tovik/fileID-list"
extern const char* const uriListMimeType;   // "text/uri-list"

// "tovik/tagIDs": a signed 32-bit count, then that many 64-bit ids, big-endian.
QByteArray encodeTagIds(const idList& tags);
// Empty unless the count matches the ids that follow exactly.
idList decodeTagIds(const QByteArray& data);
// "tovik/fileID-list": 64-bit ids, big-endian, up to the end of the data (empty when the
// data end inside an id).
idList decodeFileIds(const QByteArray& data);

// Links every file of a "tovik/fileID-list" payload to every tag of the list, in one
// transaction on the shared database; ids that the database does not hold are refused.
// Returns whether the links were stored.
bool giveFilesTags(const idList& tags, const QByteArray& fileIdData);
// The same for file ids already read; also unlinks the files from the excluded tags.
bool linkAndUnlinkFiles(const idList& files, const idList& linkTags, const idList& unlinkTags);
