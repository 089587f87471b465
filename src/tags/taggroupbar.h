#pragma once

#include <QList>
#include <QTabBar>

#include "database/types.h"

class Database;
class QMenu;

// The tab bar below the tag list: "All Tags", "D - Tags" (tags that only some shown files
// carry) and one tab per tag group that the user chose to show. Selecting a tab tells the
// tag list what to show; tags dropped on a group tab join that group. Which groups have
// tabs, their order and the current tab are kept per database in the settings.
//
// Every tab carries its meaning in its data: 0 for "All Tags", -1 for "D - Tags", the
// group id (64 bits) for a group tab. Selection, dropping and saving go by that data, and
// the two fixed tabs return to the first two places whenever a drag moved them.
class TagGroupBar : public QTabBar
{
    Q_OBJECT
public:
    static constexpr qint64 allTagsData = 0;
    static constexpr qint64 dTagsData = -1;

    TagGroupBar(QWidget* parent, Database* database);
    ~TagGroupBar() override;

    // The one bar of the program (null when there is none).
    static TagGroupBar* instance;

    // Rebuilds the group tabs from the stored order of the current database (nothing when
    // the database is not open).
    void loadTabs();
    // Stores the group tabs' order and the current position for the current database.
    void saveTabOrder();

    // The meaning of the tab at a position (0, -1 or a group id); 0 when there is no tab.
    qint64 tabMeaning(int position) const;
    // The position of the group's tab, or -1.
    int positionOfGroup(id group) const;

    // Creates a group of that name (double quotes removed) and gives it a tab at the end.
    // Returns its id, or 0 when nothing was created (blank name, name in use, out-of-date
    // data, failed statement).
    id createGroup(const QString& name);

    // The bar's context menu; the caller owns it.
    QMenu* buildContextMenu();

    // Hit test of drops: the tab's rectangle reaching half a tab lower, so that the taller
    // bar has no dead strip under the tabs.
    QRect extendedTabRect(int position) const;
    int extendedTabAt(const QPoint& point) const;

    QSize sizeHint() const override;

    // ---- stored state of a database (also read and written by the group editing dialog)
    static QString orderKey(Database* database);
    static QString currentIndexKey(Database* database);
    // The group ids that have tabs, in tab order. Reads the 32-bit list of older settings too.
    static QList<qint64> storedOrder(Database* database);
    // Writes the 32-bit list while every id fits it, so older settings readers keep working;
    // a list of 64-bit numbers otherwise.
    static void storeOrder(Database* database, const QList<qint64>& order);

signals:
    void currentGroupChanged(id group);
    void DTagsTabSelected();
    void allTagsSelected();

public slots:
    void setCurrentAllTagsTab();
    void addGroup();
    void deleteCurrentGroup();

private slots:
    void currentIndexChanged(int position);
    void addToTagGroupBar(qint64 group, QString name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void addGroupTab(qint64 group, const QString& name);
    // Puts "All Tags" and "D - Tags" back at positions 0 and 1.
    void restoreFixedTabs();
    void dispatch(int position);

    Database* database;
    // loadTabs is at work: the tabs it removes and adds select nothing yet.
    bool rebuilding = false;
};
