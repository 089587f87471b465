#pragma once

#include <QList>
#include <QWidget>

#include "database/types.h"

class Database;
class QLabel;

// The metadata dock's widget: the name of the file last selected or previewed, its tags and
// the tags it inherits through the tag-relationship tree, read from the database each time.
class MetaDataBox : public QWidget
{
    Q_OBJECT
public:
    MetaDataBox(QWidget* parent, Database* database);
    ~MetaDataBox() override;

    // Refreshes every metadata box (tags or contents changed somewhere).
    static void staticUpdate();

    // The shown text (rich text) and the file last shown (0 at first).
    QString text() const;
    id file() const { return fileId; }

public slots:
    void setFile(id file);
    void update();
    void clear();

private:
    QString tagName(id tag, bool* found);

    QLabel* label;
    Database* database;
    id fileId = 0;

    static QList<MetaDataBox*> boxes;
};
