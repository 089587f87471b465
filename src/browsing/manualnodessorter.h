#pragma once

#include <QDataStream>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <vector>

#include "browsing/abstractnodessorter.h"

// The order that the user gave the browsing-node children by hand. A saved order (read from
// the settings, or kept across a rebuild of the node) places the children as they come back.
class ManualNodesSorter : public AbstractNodesSorter
{
public:
    explicit ManualNodesSorter(Node* node = nullptr);

    void clear() override;
    void removeNode(Node* child) override;
    qint64 idAtRow(int row) const override;
    QList<qint64> orderedIds() const override;
    void addNode(Node* child) override;
    void insertNodeAt(Node* child, int row) override;
    void childrenPopulated() override;

    QList<qint64> savedIds() const { return savedOrder; }
    void setSavedOrder(const QList<qint64>& ids);
    // Drops from the saved order every id that is not in ids. The live order follows the
    // children shown and changes only with them.
    void forgetSavedIdsNotIn(const QSet<qint64>& ids);
    // The list that the stored form holds.
    QList<qint64> storedIds() const;

private:
    // How many ids of the saved order before index are in the live order.
    int savedPresentBefore(int index);
    void markSavedPresent(int index);
    void forgetSavedPresence() { savedPresenceValid = false; }

    QList<qint64> order;
    QList<qint64> savedOrder;
    // The ids of the live order, and each saved id's index in the saved order.
    QSet<qint64> members;
    QHash<qint64, int> savedIndex;
    // A Fenwick tree over the saved order: 1 where the saved id is in the live order.
    std::vector<int> savedPresence;
    bool savedPresenceValid = false;
};

// Stored form: a 32-bit unsigned count, then that many 64-bit signed ids.
QDataStream& operator<<(QDataStream& out, const ManualNodesSorter& sorter);
QDataStream& operator>>(QDataStream& in, ManualNodesSorter& sorter);

Q_DECLARE_METATYPE(ManualNodesSorter)
