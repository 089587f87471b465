#pragma once

#include <QFileInfo>
#include <QMetaType>

// What the user chose to take from another database (or a shell database) in the import
// options. It travels by value from the window to the file-adding worker, which hands it to
// the importer. An empty choice (the default) names no file and has every flag false.
struct DatabaseContentsChoice {
    enum DescriptionsMode { AppendDescriptions = 0, ReplaceDescriptions = 1, NoDescriptions = 2 };

    QFileInfo source;
    bool files = false;
    bool tags = false;
    bool tagRelationships = false;
    bool tagBrowsingNodes = false;
    bool tagToFile = false;
    bool tagGroups = false;
    bool shell = false;
    int descriptions = AppendDescriptions;

    bool isEmpty() const
    {
        return source.filePath().isEmpty() && !files && !tags && !tagRelationships && !tagBrowsingNodes && !tagToFile
               && !tagGroups && !shell;
    }
};

Q_DECLARE_METATYPE(DatabaseContentsChoice)
