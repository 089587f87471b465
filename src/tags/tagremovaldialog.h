#pragma once

#include <QDialog>
#include <QHash>

#include "database/types.h"

class QCheckBox;
class QLabel;

// Links and unlinks a set of tags to and from a set of files at once: one box per tag,
// checked when every file carries the tag, partially checked when some do.
class TagRemovalDialog : public QDialog
{
    Q_OBJECT
public:
    struct BoxEntry {
        id tagId = 0;
        QCheckBox* box = nullptr;
        Qt::CheckState initialState = Qt::Unchecked;
    };

    TagRemovalDialog(const idList& fileIds, const idList& tagIds);
    void setLabelText(const QString& text);

    QList<BoxEntry> boxes() const { return entries; }
    QString labelText() const;

public slots:
    void accept() override;

private:
    // How many of the files carry each of the tags (tags that none carries are left out).
    static QHash<id, int> taggedCounts(const idList& files, const idList& tags);

    QList<BoxEntry> entries;
    idList tagIds;
    idList fileIds;
    QLabel* label;
};
