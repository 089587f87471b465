#pragma once

#include <QDialog>
#include <QFileInfo>

#include "adding/databasecontentschoice.h"

class QCheckBox;
class QRadioButton;

// The "Import Options" dialog: which kinds of content to take from another database (or,
// in its shell variant, from a shell database). The last choice is kept under "DCS/".
class DatabaseContentsSelector : public QDialog
{
    Q_OBJECT
public:
    DatabaseContentsSelector(const QFileInfo& source, QWidget* parent, bool shell);

    // Runs the dialog; the choice on OK, an empty choice on Cancel.
    static DatabaseContentsChoice getChoice(const QFileInfo& source, QWidget* parent, bool shell);
    // Reads the boxes into a choice and stores them as the next run's defaults.
    DatabaseContentsChoice takeChoice();

private slots:
    void evaluateFileTagBoxVisibility();
    void tagsToggled(bool checked);

private:
    void uncheckTagOptions();

    QFileInfo mSource;
    bool mShell;
    QCheckBox* mFiles = nullptr;
    QCheckBox* mDescriptions = nullptr;
    QRadioButton* mAppend = nullptr;
    QRadioButton* mReplace = nullptr;
    QCheckBox* mTags = nullptr;
    QCheckBox* mNodes = nullptr;
    QCheckBox* mRelationships = nullptr;
    QCheckBox* mTagToFile = nullptr;
    QCheckBox* mGroups = nullptr;
};
