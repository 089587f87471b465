#pragma once

// Rows of tag groups written into the shared database, for the tag group tests.

#include <QSortFilterProxyModel>

#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tagsfixture.h"

namespace tagtest {

inline bool addGroup(id group, const QString& name)
{
    return DatabaseFixture(sharedDatabase).addGroup(name, {}, group) == group;
}

// The groups get the ids 1, 2, ... in list order.
inline bool addGroups(const QStringList& names)
{
    for (int i = 0; i < names.size(); ++i) {
        if (!addGroup(id(i + 1), names.at(i)))
            return false;
    }
    return true;
}

inline bool groupLink(id tag, id group)
{
    return DatabaseFixture(sharedDatabase).exec(QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) VALUES (?, ?);"),
                                             {qint64(tag), qint64(group)});
}

inline qlonglong linkCount(id group)
{
    return number(QStringLiteral("SELECT COUNT(*) FROM tag_group_links WHERE tag_group_id=%1;").arg(group));
}

// The tag ids linked to the group, sorted as text.
inline QStringList tagsOfGroup(id group)
{
    return texts(QStringLiteral("SELECT tag_id FROM tag_group_links WHERE tag_group_id=%1;").arg(group));
}

inline QStringList groupNames() { return texts(QStringLiteral("SELECT name FROM tag_groups;")); }

// The tag list as the tag dock has it: the one tag model, sorted, in the tag view.
struct TagList {
    TagModel model{nullptr, sharedDatabase};
    QSortFilterProxyModel proxy;
    TagView view{nullptr, nullptr, nullptr};
    TagList()
    {
        proxy.setSourceModel(&model);
        view.setModel(&proxy);
    }
};

} // namespace tagtest
