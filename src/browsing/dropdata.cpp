#include "browsing/dropdata.h"

#include <QDataStream>
#include <QIODevice>

idList readTagIdList(const QByteArray& data)
{
    idList ids;
    QDataStream in(data);
    qint32 count = 0;
    in >> count;
    // Each id takes 8 bytes: a count beyond the data reserves nothing.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        quint64 value = 0;
        in >> value;
        if (in.status() != QDataStream::Ok)
            break;
        ids.append(value);
    }
    return ids;
}

idList readIdList(const QByteArray& data)
{
    idList ids;
    QDataStream in(data);
    while (!in.atEnd()) {
        quint64 value = 0;
        in >> value;
        if (in.status() != QDataStream::Ok)
            break;
        ids.append(value);
    }
    return ids;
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
