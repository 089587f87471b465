#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

#include "database/types.h"

// One candidate file as the duplicate prompt shows it.
struct PresentableDuplicate {
    quint64 id = 0; // the candidate's file id in the candidate table
    idList tags;
    QString text;
    qint64 size = 0;
    QDateTime lastModified;
};

// The duplicate groups handed from the worker to the duplicate prompt.
struct PresentableDuplicates {
    // new files not added because the database holds their contents, with those database files
    QList<QPair<QList<PresentableDuplicate>, idList>> contentMatches;
    // new files held back because of equal names, with the database files of that name
    QList<QPair<QList<PresentableDuplicate>, idList>> nameMatches;
    // candidates of equal contents among themselves: the others and the one that was added
    QList<QPair<QList<PresentableDuplicate>, PresentableDuplicate>> externalContentMatches;

    bool isEmpty() const
    {
        return contentMatches.isEmpty() && nameMatches.isEmpty() && externalContentMatches.isEmpty();
    }
};

Q_DECLARE_METATYPE(PresentableDuplicates)
