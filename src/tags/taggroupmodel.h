#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "database/types.h"

class Database;
class QWidget;

// The tag groups of the database as a two-column table: the group's name (edited in place)
// and whether the group has a tab on the tag group bar. A new row is reserved first and
// stored with its first name.
//
// Its static functions are the statements on tag groups that the bar and the dialogs share.
class TagGroupModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    TagGroupModel(QObject* parent, Database* database);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Reserves a new group id and shows it as an empty row 0 (the row argument is not used).
    virtual bool insertRow(int row, const QModelIndex& parent);
    virtual bool removeRow(int row, const QModelIndex& parent);
    // Deletes the groups of these rows; asks first when tags are linked to them. False
    // when the user cancelled or nothing was deleted.
    virtual bool removeGroups(const QList<int>& rows);

    Database* database() const { return db; }
    id groupAt(int row) const { return row >= 0 && row < ids.size() ? ids.at(row) : 0; }
    int rowOfGroup(id group) const { return ids.indexOf(group); }

    // ---- statements shared by the tag group bar and dialogs
    // Tells the user that a change of groups or links failed and was not stored.
    static void reportUnstored(const QString& what, QWidget* parent = nullptr);
    // The name as stored: without double quotes.
    static QString cleanName(const QString& name);
    // Whether another group (not `except`) has this name, compared whole and without regard
    // to case, for every letter. A failed statement counts as taken.
    static bool nameTaken(Database* database, const QString& name, id except = 0);
    // The stored name; an invalid value when the group is not stored or the statement failed.
    static QVariant groupName(Database* database, id group);
    // A new group id (sequence on a server, one above the highest on a local file); 0 on failure.
    static id newGroupId(Database* database);
    // Deletes the groups with their links, all or nothing.
    static bool deleteGroups(Database* database, const idList& groups);
    // Links the tags (those that exist) to the group (when it exists); a tag already in the
    // group stays as it is. Unlinks them from the group. Both all or nothing.
    static bool linkTags(Database* database, const idList& tags, id group);
    static bool unlinkTags(Database* database, const idList& tags, id group);
    // Sets the group links of the tags: `link` groups receive every tag, `unlink` groups
    // lose them; one all-or-nothing change.
    static bool changeLinks(Database* database, const idList& tags, const idList& link, const idList& unlink);

public slots:
    void removeBlankGroups();
    void updateModel();

private:
    idList loadIds() const;
    // Takes deleted groups out of the rows and out of the bar's stored order.
    void forgetGroups(const idList& groups);

    idList ids;
    Database* db;
};
