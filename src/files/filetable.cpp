#include "files/filetable.h"

#include "files/file.h"

namespace {
// Grown by half once four fifths of the slots hold a record, so between about half and four
// fifths are.
constexpr quint32 minCapacity = 16;
}

quint32 FileTable::home(id file) const
{
    // The high bits of a Fibonacci hash, scaled to the capacity (which need not be a power of
    // two); consecutive ids land far apart.
    const quint64 mixed = (quint64(file) * 0x9E3779B97F4A7C15ull) >> 32;
    return quint32((mixed * capacity) >> 32);
}

quint32 FileTable::slotOf(id file) const
{
    quint32 slot = home(file);
    while (entries[slot] && entries[slot]->id != file)
        slot = next(slot);
    return slot;
}

const QSharedPointer<File>* FileTable::find(id file) const
{
    if (count == 0)
        return nullptr;
    const quint32 slot = slotOf(file);
    return entries[slot] ? &entries[slot] : nullptr;
}

QSharedPointer<File> FileTable::insert(const QSharedPointer<File>& record)
{
    Q_ASSERT(record);
    if (quint64(count + 1) * 5 > quint64(capacity) * 4)
        resize(qMax(minCapacity, capacity + capacity / 2));
    QSharedPointer<File>& entry = entries[slotOf(record->id)];
    QSharedPointer<File> replaced = entry;
    if (!replaced)
        ++count;
    entry = record;
    return replaced;
}

bool FileTable::insertIfAbsent(const QSharedPointer<File>& record)
{
    Q_ASSERT(record);
    if (quint64(count + 1) * 5 > quint64(capacity) * 4)
        resize(qMax(minCapacity, capacity + capacity / 2));
    QSharedPointer<File>& entry = entries[slotOf(record->id)];
    if (entry)
        return false;
    entry = record;
    ++count;
    return true;
}

void FileTable::reserve(int records)
{
    if (records <= 0)
        return;
    // As many slots as keep the records within four fifths of them, as insert() does.
    const quint64 needed = (quint64(records) * 5 + 3) / 4 + 1;
    if (needed > capacity && needed <= quint64(0xFFFFFFFFu))
        resize(qMax(minCapacity, quint32(needed)));
}

QSharedPointer<File> FileTable::take(id file)
{
    if (count == 0)
        return {};
    quint32 hole = slotOf(file);
    if (!entries[hole])
        return {};
    QSharedPointer<File> taken;
    taken.swap(entries[hole]);
    --count;
    // The entries after the hole up to the next empty slot move back into it when their own
    // slot is not between the hole and where they are.
    for (quint32 slot = next(hole); entries[slot]; slot = next(slot)) {
        const quint32 own = home(entries[slot]->id);
        const bool ownAfterHole = hole <= slot ? (own > hole && own <= slot) : (own > hole || own <= slot);
        if (!ownAfterHole) {
            entries[hole].swap(entries[slot]);
            hole = slot;
        }
    }
    return taken;
}

void FileTable::takeAll(QVector<QSharedPointer<File>>* out)
{
    out->reserve(out->size() + int(count));
    for (quint32 slot = 0; slot < capacity; ++slot)
        if (entries[slot])
            out->append(std::move(entries[slot]));
    entries.reset();
    capacity = 0;
    count = 0;
}

void FileTable::resize(quint32 newCapacity)
{
    std::unique_ptr<QSharedPointer<File>[]> old(new QSharedPointer<File>[newCapacity]);
    old.swap(entries);
    const quint32 oldCapacity = capacity;
    capacity = newCapacity;
    for (quint32 slot = 0; slot < oldCapacity; ++slot)
        if (old[slot])
            entries[slotOf(old[slot]->id)] = std::move(old[slot]);
}
