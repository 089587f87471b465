#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include "browsing/abstractnodessorter.h"

// Orders browsing-node children by their lower-cased names, compared as UTF-16 code units.
// Among equal names the child added last comes first.
class AlphabetNodesSorter : public AbstractNodesSorter
{
public:
    explicit AlphabetNodesSorter(Node* node);

    void clear() override;
    void removeNode(Node* child) override;
    qint64 idAtRow(int row) const override;
    QList<qint64> orderedIds() const override;
    void addNode(Node* child) override;
    // A node inserted at any row takes its alphabetical place.
    void insertNodeAt(Node* child, int row) override;

private:
    // (key, node id), kept sorted by key.
    QList<QPair<QString, qint64>> entries;
};
