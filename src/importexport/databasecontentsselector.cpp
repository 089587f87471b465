/*
 * Builds the import dialog from the settings and turns its boxes back into a choice. getChoice
 * runs the dialog and, on OK, calls takeChoice, the one place that writes the settings. In
 * between, signals keep the boxes consistent: tags governs nodes, relationships and groups, while
 * the tag to file box needs both tags and files. A tag option that is switched off is also
 * unticked, so takeChoice can read the boxes as they stand.
 */
#include "importexport/databasecontentsselector.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const QString filesKey = QStringLiteral("DCS/files");
const QString descriptionsKey = QStringLiteral("DCS/descriptions");
const QString tagsKey = QStringLiteral("DCS/tags");
const QString nodesKey = QStringLiteral("DCS/tbn");
const QString relationshipsKey = QStringLiteral("DCS/tr");
const QString tagToFileKey = QStringLiteral("DCS/tf");
const QString groupsKey = QStringLiteral("DCS/tg");
} // namespace

DatabaseContentsSelector::DatabaseContentsSelector(const QFileInfo& source, QWidget* parent, bool shell)
    : QDialog(parent), mSource(source), mShell(shell)
{
    setWindowTitle(tr("Import Options"));
    QSettings settings;

    auto* first = new QGroupBox(this);
    auto* firstLayout = new QVBoxLayout(first);
    // The shell variant has no files box: mFiles stays null, and later uses test it first.
    if (!shell) {
        mFiles = new QCheckBox(tr("Files"), first);
        mFiles->setChecked(settings.value(filesKey, true).toBool());
        firstLayout->addWidget(mFiles);
    }
    mDescriptions = new QCheckBox(tr("File Descriptions"), first);
    mDescriptions->setChecked(true);
    mAppend = new QRadioButton(tr("Append Descriptions"), first);
    mAppend->setChecked(true);
    mReplace = new QRadioButton(tr("Replace Descriptions"), first);
    firstLayout->addWidget(mDescriptions);
    firstLayout->addWidget(mAppend);
    firstLayout->addWidget(mReplace);
    switch (settings.value(descriptionsKey, int(DatabaseContentsChoice::AppendDescriptions)).toInt()) {
    // Radio buttons with the same parent exclude each other, so this also clears mAppend.
    case DatabaseContentsChoice::ReplaceDescriptions:
        mReplace->setChecked(true);
        break;
    case DatabaseContentsChoice::NoDescriptions:
        // The toggled handler is not connected yet, so the two radio buttons are disabled by hand
        // here.
        mDescriptions->setChecked(false);
        mAppend->setEnabled(false);
        mReplace->setEnabled(false);
        break;
    default:
        break;
    }

    auto* second = new QGroupBox(this);
    auto* secondLayout = new QVBoxLayout(second);
    mTags = new QCheckBox(tr("Tags"), second);
    mNodes = new QCheckBox(tr("Tag Browsing Nodes"), second);
    mRelationships = new QCheckBox(tr("Tag Relationships"), second);
    mTagToFile = new QCheckBox(tr("Tag to File Relationships"), second);
    mGroups = new QCheckBox(tr("Tag Groups"), second);
    for (QCheckBox* box : {mTags, mNodes, mRelationships, mTagToFile, mGroups})
        secondLayout->addWidget(box);
    mNodes->setChecked(settings.value(nodesKey, true).toBool());
    mRelationships->setChecked(settings.value(relationshipsKey, true).toBool());
    mTagToFile->setChecked(settings.value(tagToFileKey, true).toBool());
    mGroups->setChecked(settings.value(groupsKey, true).toBool());
    mTags->setChecked(settings.value(tagsKey, true).toBool());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(buttons);

    if (mFiles) {
        // Unticking files unticks descriptions, whose own handler then disables the two radio
        // buttons. Ticking files again ticks descriptions, even if they were off before.
        connect(mFiles, &QCheckBox::toggled, this, [this](bool on) {
            mDescriptions->setEnabled(on);
            mDescriptions->setChecked(on);
        });
        connect(mFiles, &QCheckBox::toggled, this, &DatabaseContentsSelector::evaluateFileTagBoxVisibility);
    }
    connect(mDescriptions, &QCheckBox::toggled, this, [this](bool on) {
        mAppend->setEnabled(on);
        mReplace->setEnabled(on);
    });
    connect(mTags, &QCheckBox::toggled, this, &DatabaseContentsSelector::tagsToggled);
    connect(mTags, &QCheckBox::toggled, this, &DatabaseContentsSelector::evaluateFileTagBoxVisibility);

    // The boxes were set before the connections existed, so the rules are applied once by hand.
    // With tags stored as false and nodes as true, nodes is ticked above and unticked here.
    tagsToggled(mTags->isChecked());
    evaluateFileTagBoxVisibility();
}

// Without a files box, files count as taken, so tags alone decide. A box unticked here stays
// unticked when it is enabled again.
void DatabaseContentsSelector::evaluateFileTagBoxVisibility()
{
    const bool on = mTags->isChecked() && (!mFiles || mFiles->isChecked());
    mTagToFile->setEnabled(on);
    if (!on)
        mTagToFile->setChecked(false);
}

// Enabling leaves the ticks alone: options unticked when tags went off do not come back with it.
void DatabaseContentsSelector::tagsToggled(bool checked)
{
    for (QCheckBox* box : {mNodes, mRelationships, mGroups})
        box->setEnabled(checked);
    if (!checked)
        uncheckTagOptions();
}

void DatabaseContentsSelector::uncheckTagOptions()
{
    for (QCheckBox* box : {mNodes, mRelationships, mGroups})
        box->setChecked(false);
}

// In the shell variant files is true without being stored, so the full dialog's default for it
// survives; the other keys are shared by both variants.
DatabaseContentsChoice DatabaseContentsSelector::takeChoice()
{
    QSettings settings;
    DatabaseContentsChoice choice;
    choice.source = mSource;
    choice.files = mFiles ? mFiles->isChecked() : true;
    if (mFiles)
        settings.setValue(filesKey, choice.files);
    choice.tags = mTags->isChecked();
    settings.setValue(tagsKey, choice.tags);
    choice.tagToFile = mTagToFile->isChecked();
    settings.setValue(tagToFileKey, choice.tagToFile);
    choice.tagGroups = mGroups->isChecked();
    settings.setValue(groupsKey, choice.tagGroups);
    // The descriptions box outranks the radio buttons: unticked, it gives NoDescriptions even
    // while mAppend is checked.
    choice.descriptions = !mDescriptions->isChecked() ? DatabaseContentsChoice::NoDescriptions
                          : mAppend->isChecked()       ? DatabaseContentsChoice::AppendDescriptions
                                                       : DatabaseContentsChoice::ReplaceDescriptions;
    settings.setValue(descriptionsKey, choice.descriptions);
    choice.tagRelationships = mRelationships->isChecked();
    settings.setValue(relationshipsKey, choice.tagRelationships);
    choice.tagBrowsingNodes = mNodes->isChecked();
    settings.setValue(nodesKey, choice.tagBrowsingNodes);
    choice.shell = mShell;
    return choice;
}

// Cancel returns before takeChoice, so the stored defaults stay as they were.
DatabaseContentsChoice DatabaseContentsSelector::getChoice(const QFileInfo& source, QWidget* parent, bool shell)
{
    DatabaseContentsSelector dialog(source, parent, shell);
    if (dialog.exec() != QDialog::Accepted)
        return DatabaseContentsChoice();
    return dialog.takeChoice();
}
