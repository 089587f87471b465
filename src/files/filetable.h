#pragma once

#include <QSharedPointer>
#include <QVector>
#include <memory>

#include "database/types.h"

class File;

// The file cache's records by id: an open-addressing table of shared pointers, each record
// found by its own id, so that a slot is the 16 bytes of the pointer (a hash node with its
// key, hash and bucket took about 60 bytes a record). Linear probing; removal shifts the
// following entries back, so no marks of removed entries pile up. Not locked: FileCache
// guards it.
class FileTable
{
public:
    FileTable() = default;
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    int size() const { return int(count); }
    // The entry of the id; null when there is none.
    const QSharedPointer<File>* find(id file) const;
    // Stores a record (not null) under its id; returns the record it replaced, if any.
    QSharedPointer<File> insert(const QSharedPointer<File>& record);
    // Stores a record (not null) under its id when no entry is held for it; whether it was.
    bool insertIfAbsent(const QSharedPointer<File>& record);
    // Makes room for this many records in all, so that the table grows once rather than by
    // halves as they come; never shrinks it.
    void reserve(int records);
    // Removes the entry of the id; returns its record, if any.
    QSharedPointer<File> take(id file);
    // Moves every record to the end of out and empties the table.
    void takeAll(QVector<QSharedPointer<File>>* out);

private:
    quint32 home(id file) const;
    quint32 next(quint32 slot) const { return slot + 1 == capacity ? 0 : slot + 1; }
    quint32 slotOf(id file) const; // the entry's slot, or the empty slot where it would go
    void resize(quint32 newCapacity);

    std::unique_ptr<QSharedPointer<File>[]> entries;
    quint32 capacity = 0;
    quint32 count = 0;
};
