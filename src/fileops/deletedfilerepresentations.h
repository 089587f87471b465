#pragma once

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// External files that upkeep removed from the database because, changed on disk, they now
// duplicate another file: (recorded name, recorded absolute path with the name), one pair
// per removed file.
typedef QList<QPair<QString, QString>> DeletedFileRepresentations;

Q_DECLARE_METATYPE(DeletedFileRepresentations)
