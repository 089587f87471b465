#pragma once

#include <QString>

// The program's version, written into new databases and compared at start-up.
inline const QString programVersion = QStringLiteral("4.0.0");
// The version of the database schema that this program writes.
inline const QString schemeVersion = QStringLiteral("3.2.0");

// Edge length in pixels of a stored and shown thumbnail.
constexpr int thumbnailSize = 128;
// Default number of decoded thumbnails kept in memory ("ThumbnailCache/thumbnailCacheSize").
constexpr int defaultThumbnailCacheSize = 400;

// Settings key of the number of decoded thumbnails kept in memory.
inline const QString thumbnailCacheSizeKey = QStringLiteral("ThumbnailCache/thumbnailCacheSize");

// The application style sheet, applied at start-up.
inline const QString styleSheetResource = QStringLiteral(":/misc/styleSheet.txt");
