/*
 * Shows one check box per tag group, computed from how many of the given tags are linked to it,
 * and turns the boxes that the user changed into link changes on OK. The constructor prepares the
 * tag list, then initialCheckStates reads groups and counts and remembers each box's opening
 * state. accept compares the boxes with those states and hands the differences to TagGroupModel in
 * one call. Editing the groups from the context menu runs another dialog and then fills the table
 * anew.
 */
#include "tags/taggroupingdialog.h"
#include "tags/tagslog.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QVBoxLayout>

#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupform.h"
#include "tags/taggroupmodel.h"

TagGroupingDialog::TagGroupingDialog(QWidget* parent, Database* database, const idList& givenTags)
    : QDialog(parent), database(database)
{
    // Each tag is kept once because the size of this list is compared with a count of link rows:
    // with 5, 5, 7 the size would be 3, the count could reach only 2, and no box would open
    // checked.
    for (id tag : givenTags) {
        if (!tags.contains(tag))
            tags << tag;
    }
    setWindowTitle(tr("Assign Tag Groups"));
    auto* layout = new QVBoxLayout(this);
    groupTable = new QTableWidget(0, 1, this);
    groupTable->setHorizontalHeaderLabels({tr("Group")});
    groupTable->verticalHeader()->hide();
    groupTable->horizontalHeader()->setStretchLastSection(true);
    groupTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    editAction = new QAction(tr("Edit Tag Groups"), groupTable);
    groupTable->addAction(editAction);
    connect(editAction, &QAction::triggered, this, &TagGroupingDialog::editTagGroups);
    layout->addWidget(groupTable);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TagGroupingDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The counting statements in initialCheckStates use this text, so it has to be set before the
    // first fill.
    tagList = Database::toSqlList(tags);
    initialCheckStates();
    groupTable->setSortingEnabled(true);
    restoreGeometry(QSettings().value(QStringLiteral("TagGroupingDialog/geometry")).toByteArray());
}

void TagGroupingDialog::initialCheckStates()
{
    const bool sorting = groupTable->isSortingEnabled();
    groupTable->setSortingEnabled(false);
    // This deletes the table's items, to which the entries of rows point, so both are emptied
    // together.
    groupTable->setRowCount(0);
    rows.clear();
    if (!database || !database->isOpen())
        return;
    const QString statement = QStringLiteral("SELECT tag_group_id, name FROM tag_groups;");
    QSqlQuery q = database->query(statement, true);
    if (!q.isActive() || q.lastError().isValid()) {
        qCWarning(lcTags) << "TagGroupingDialog:" << q.lastError().text() << statement;
        groupTable->setSortingEnabled(sorting);
        return;
    }
    QList<QPair<id, QString>> groups;
    // The query arrives already standing on its first row, so the loop reads before it steps;
    // starting with next() would lose the first group.
    if (q.isValid()) {
        do {
            groups.append({q.value(0).toULongLong(), q.value(1).toString()});
        } while (q.next());
    }
    q = QSqlQuery();
    for (const auto& group : qAsConst(groups)) {
        qlonglong linked = 0;
        if (!tags.isEmpty()) {
            QSqlQuery count = database->query(
                QStringLiteral("SELECT COUNT(*) FROM tag_group_links WHERE tag_group_id=%1 AND tag_id IN %2;")
                    .arg(group.first)
                    .arg(tagList),
                true);
            if (count.isValid())
                linked = count.value(0).toLongLong();
        }
        // With three tags, a count of 0 gives an empty box, 2 a partly checked one and 3 a checked
        // one. Zero is tested first, so that an empty tag list, whose size is 0 too, gives empty
        // boxes.
        const Qt::CheckState state = linked == 0               ? Qt::Unchecked
                                     : linked == tags.size() ? Qt::Checked
                                                             : Qt::PartiallyChecked;
        auto* item = new QTableWidgetItem(group.second);
        // A click on a box turns it between checked and empty: partly checked, which
        // changes nothing, is a state that only a box that opened so comes back to (the
        // click cycle of a three-state box would make the first click on an empty box
        // partly checked, which assigns nothing).
        Qt::ItemFlags flags = Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        if (state == Qt::PartiallyChecked)
            flags |= Qt::ItemIsUserTristate;
        item->setFlags(flags);
        item->setCheckState(state);
        const int row = groupTable->rowCount();
        groupTable->insertRow(row);
        groupTable->setItem(row, 0, item);
        // The entry holds the item and not its row number, so sorting the table later does not
        // break the link between box and group.
        rows.append({item, state, group.first});
    }
    groupTable->setSortingEnabled(sorting);
}

void TagGroupingDialog::accept()
{
    QSettings().setValue(QStringLiteral("TagGroupingDialog/geometry"), saveGeometry());
    if (DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        idList link;
        idList unlink;
        // A partly checked box matches neither branch. One that opened partly checked and is now
        // checked goes into link, and changeLinks then adds just the missing tags.
        for (const GroupRow& row : qAsConst(rows)) {
            const Qt::CheckState state = row.item->checkState();
            if (state == Qt::Checked && row.initialState != Qt::Checked)
                link << row.group;
            else if (state == Qt::Unchecked && row.initialState != Qt::Unchecked)
                unlink << row.group;
        }
        const bool stored = TagGroupModel::changeLinks(database, tags, link, unlink);
        DatabaseModificationManager::instance()->updateModificationData();
        if (!stored) {
            TagGroupModel::reportUnstored(tr("The tags could not be assigned to the groups"), this);
            QDialog::reject();
            return;
        }
    }
    QDialog::accept();
}

void TagGroupingDialog::editTagGroups()
{
    // The tabs as they are now (dragged into a new order, say) are what the dialog changes.
    if (TagGroupBar::instance)
        TagGroupBar::instance->saveTabOrder();
    {
        // The inner block destroys the form, with its model and view, before the table and the
        // tabs are read again.
        TagGroupForm form(this, database);
        form.exec();
    }
    // The boxes return to their stored states here, so choices not yet confirmed with OK are
    // dropped.
    initialCheckStates();
    if (TagGroupBar::instance)
        TagGroupBar::instance->loadTabs();
}
