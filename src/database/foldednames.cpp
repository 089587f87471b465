#include "database/foldednames.h"

#include <QHash>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace {
// The characters that fold (simple folding) to each folded character other than themselves.
const QHash<uint, QVector<uint>>& foldedFrom()
{
    static const QHash<uint, QVector<uint>> table = [] {
        QHash<uint, QVector<uint>> t;
        for (uint c = 0; c <= 0x1FFFF; ++c) {
            const uint f = QChar::toCaseFolded(c);
            if (f != c)
                t[f].append(c);
        }
        return t;
    }();
    return table;
}
} // namespace

qlonglong FoldedNames::lengthOf(const QString& name) { return qlonglong(name.toUcs4().size()); }

bool FoldedNames::among(QSqlQuery& rows, const QString& name)
{
    if (!rows.isValid())
        return false;
    const QString wanted = name.toCaseFolded();
    do {
        if (rows.value(0).toString().toCaseFolded() == wanted)
            return true;
    } while (rows.next());
    return false;
}

bool FoldedNames::spellings(const QString& name, int limit, QStringList* out)
{
    out->clear();
    if (name.isEmpty())
        return false;
    // Where no character's folded form is longer than itself, names of equal length fold
    // equal only character by character: each character of a match folds as the one of
    // name in its place.
    QVector<QVector<uint>> choices;
    qint64 count = 1;
    for (const uint c : name.toUcs4()) {
        const uint f = QChar::toCaseFolded(c);
        if (QString::fromUcs4(&c, 1).toCaseFolded() != QString::fromUcs4(&f, 1))
            return false;
        QVector<uint> same{f};
        for (uint other : foldedFrom().value(f))
            same.append(other);
        if (f < 0x80) {
            // lower() takes care of the ASCII cases: one ASCII spelling stands for them.
            QVector<uint> kept{f};
            for (uint other : same)
                if (other >= 0x80)
                    kept.append(other);
            same = kept;
        }
        choices.append(same);
        count *= same.size();
        if (count > limit)
            return false;
    }
    QVector<QVector<uint>> made{{}};
    for (const QVector<uint>& same : choices) {
        QVector<QVector<uint>> next;
        for (const QVector<uint>& head : made)
            for (uint c : same)
                next.append(head + QVector<uint>{c});
        made = next;
    }
    for (const QVector<uint>& spelling : made)
        out->append(QString::fromUcs4(spelling.constData(), spelling.size()));
    return true;
}
