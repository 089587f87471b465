#pragma once

#include <QString>

// Edge length in pixels of a stored and shown thumbnail.
constexpr int thumbnailSize = 128;
// Default number of decoded thumbnails kept in memory ("ThumbnailCache/thumbnailCacheSize").
constexpr int defaultThumbnailCacheSize = 400;

// Settings key of the number of decoded thumbnails kept in memory.
inline const QString thumbnailCacheSizeKey = QStringLiteral("ThumbnailCache/thumbnailCacheSize");
