#pragma once

#include <QByteArray>
#include <QWidget>

#include "database/types.h"

class QLabel;

// The line above the file view that tells which tag requirements the shown files meet. Tags
// dropped on it become requirements; files dropped on the file view get its requirements.
class TitleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TitleWidget(QWidget* parent = nullptr);

    // Links the required tags to the files of "tovik/fileID-list" data and unlinks the
    // excluded ones, in one transaction; returns the file ids read.
    idList applyRequirementsToFiles(const QByteArray& payload);

    idList required() const { return requiredTags; }
    idList excluded() const { return excludedTags; }
    // Every tag that the shown requirements name: required, any of, excluded (none while
    // the title tells a node's description, or nothing).
    idList namedTags() const;
    QString text() const;
    QString caption() const;

signals:
    void showContents(listPair requirements, listPair anyOf = listPair());
    void tagRequirementsChanged(listPair requirements, listPair anyOf = listPair());

public slots:
    void setRequirements(listPair requirements, listPair anyOf);
    void setRequirements(listPair requirements);
    void setRequirements(QString description);
    void clear();
    // Tells the shown requirements again with the names the tags have now (a tag renamed in
    // place, or by another user); the requirements themselves stay and nothing is emitted.
    void refreshNames();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QLabel* captionLabel;
    QLabel* textLabel;
    idList requiredTags;
    idList excludedTags;
    listPair anyOfRequirements;
    // The any-of tags that the shown text names (those of the last two-pair form while the
    // text tells requirements; none after a description or clear).
    idList describedAnyOf;
    bool describesRequirements = false;
};
