/*
 * Writes and reads back the view state of the open database. Both directions do nothing unless
 * both views exist and the database is open, so save() has to run before a database is closed and
 * restore() after one is opened. The tag goes through QSettings, while the tree view handles its
 * own expansion state.
 */
#include "app/browsingstate.h"

#include <QSettings>
#include <QSortFilterProxyModel>

#include "browsing/trview.h"
#include "database/database.h"
#include "platform/applog.h"
#include "tags/tag.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"

namespace {
QString selectedTagKey()
{
    return QStringLiteral("MainWindow/selectedTag_") + sharedDatabase->getDBSpecifier().toString();
}
} // namespace

BrowsingState::BrowsingState(QObject* parent) : QObject(parent) {}

void BrowsingState::setViews(TagView* tags, TRview* tree)
{
    tagList = tags;
    relationships = tree;
}

void BrowsingState::save()
{
    qCDebug(lcApp) << "BrowsingState::save()";
    if (!tagList || !relationships || !sharedDatabase || !sharedDatabase->isOpen())
        return;
    id value = 0;
    QModelIndex current = tagList->currentIndex();
    // The view may show a proxy, whose rows differ from those of the tag model when sorted or
    // filtered.
    if (auto* proxy = qobject_cast<QSortFilterProxyModel*>(tagList->model()))
        current = proxy->mapToSource(current);
    if (Tag* tag = tagList->tagModel() ? tagList->tagModel()->tagAt(current) : nullptr) {
        value = tag->id();
        qCDebug(lcApp) << "Selected tag in Tag Model: " << tag->data(Tag::Name).toString() << value;
    }
    // Without a current tag this stores 0, replacing an earlier choice; restore() then opens none.
    QSettings().setValue(selectedTagKey(), qulonglong(value));
    relationships->saveExpansionState();
}

void BrowsingState::restore()
{
    qCDebug(lcApp) << "BrowsingState::restore()";
    if (!tagList || !relationships || !sharedDatabase || !sharedDatabase->isOpen())
        return;
    const id tag = QSettings().value(selectedTagKey(), 0).toULongLong();
    if (tag != 0)
        tagList->openTags(idList{tag});
    relationships->restoreExpansionState();
}
