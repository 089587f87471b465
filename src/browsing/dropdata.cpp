#include "browsing/dropdata.h"

#include <QDataStream>
#include <QIODevice>
#include <limits>

namespace {
// Reads whole 64-bit ids until `count` of them are read or the data end. Nothing is
// reserved ahead, so a count beyond the data costs nothing.
idList readIds(QDataStream& in, qint64 count)
{
    idList ids;
    while (ids.size() < count && in.status() == QDataStream::Ok && !in.atEnd()) {
        quint64 value = 0;
        in >> value;
        if (in.status() != QDataStream::Ok)
            break;
        ids.append(value);
    }
    return ids;
}
} // namespace

idList readTagIdList(const QByteArray& data)
{
    QDataStream in(data);
    qint32 count = 0;
    in >> count;
    return readIds(in, count);
}

idList readIdList(const QByteArray& data)
{
    QDataStream in(data);
    return readIds(in, std::numeric_limits<qint64>::max());
}

QByteArray writeTagIdList(const idList& ids)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out << qint32(ids.size());
    for (id i : ids)
        out << quint64(i);
    return data;
}
