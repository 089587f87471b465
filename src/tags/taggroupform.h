#pragma once

#include <QDialog>

class Database;
class QPushButton;
class TagGroupModel;
class TagGroupView;

// The "Edit Tag Groups" dialog: adds, renames and deletes tag groups and chooses which of
// them have tabs on the tag group bar.
class TagGroupForm : public QDialog
{
    Q_OBJECT
public:
    TagGroupForm(QWidget* parent, Database* database);

    TagGroupModel* model() const { return groupModel; }
    TagGroupView* view() const { return groupView; }
    QPushButton* addButton() const { return add; }
    QPushButton* continuousButton() const { return continuous; }
    QPushButton* deleteButton() const { return remove; }
    QPushButton* closeButton() const { return close; }

public slots:
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TagGroupModel* groupModel;
    TagGroupView* groupView;
    QPushButton* add;
    QPushButton* continuous;
    QPushButton* remove;
    QPushButton* close;
};
