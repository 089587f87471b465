#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>

#include "adding/presentableduplicates.h"

class QCheckBox;
class QScrollArea;
class QVBoxLayout;

// Shows which files were not added because of content matches, and lets the user choose
// which name-matched files are to be added after all.
class DuplicatePrompt : public QDialog
{
    Q_OBJECT
public:
    DuplicatePrompt(const PresentableDuplicates& duplicates, QWidget* parent, const QString& titlePrefix);

    idList selectedFiles() const;
    // Shows the prompt until it is answered; `open`, when given, holds the prompt while it is
    // up, so that its caller can close it (an empty choice) when the choice is no longer needed.
    static idList getFilesToAdd(const PresentableDuplicates& duplicates, QWidget* parent, const QString& titlePrefix,
                                QPointer<QDialog>* open = nullptr);
    // The answer to the worker's duplicatesReady: the prompt's choice when there is something
    // to show and "PreferencesDialog/listDuplicates" holds, otherwise an empty list.
    static idList choiceFor(const PresentableDuplicates& duplicates, QWidget* parent, QPointer<QDialog>* open = nullptr);

    // The check boxes with their file ids, in the order they were made.
    QList<QPair<QCheckBox*, id>> checkBoxes;

public slots:
    void selectAll();
    void deselectAll();

private:
    void addNameMatches(QVBoxLayout* layout);
    void addNameGroup(QVBoxLayout* layout, const QPair<QList<PresentableDuplicate>, idList>& group);
    void addContentMatches(QVBoxLayout* layout);
    QString describeDatabaseFile(id file) const;
    void fitToContents(QScrollArea* scroll, QWidget* inner);

    PresentableDuplicates mDuplicates;
};
