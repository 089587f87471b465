#pragma once

#include <QDataStream>
#include <QList>
#include <QMetaType>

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
    int rowOf(Node* child) const override;
    QList<qint64> orderedIds() const override;
    void addNode(Node* child) override;
    void insertNodeAt(Node* child, int row) override;
    void childrenPopulated() override;

    QList<qint64> savedIds() const { return savedOrder; }
    void setSavedOrder(const QList<qint64>& ids) { savedOrder = ids; }
    // The list that the stored form holds.
    QList<qint64> storedIds() const;

private:
    QList<qint64> order;
    QList<qint64> savedOrder;
};

// Stored form: a 32-bit unsigned count, then that many 64-bit signed ids.
QDataStream& operator<<(QDataStream& out, const ManualNodesSorter& sorter);
QDataStream& operator>>(QDataStream& in, ManualNodesSorter& sorter);

Q_DECLARE_METATYPE(ManualNodesSorter)
