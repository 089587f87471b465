/*
 * Builds a tabbed form from the stored settings and writes them back only when Ok is pressed. One
 * table gives the defaults and number ranges; the helper methods create a control, load its value
 * and register it under its key, and accept() walks the same table to save. A setting is therefore
 * saved only if its key stands in the table and its control is registered. The order of the
 * browsing tree takes a path of its own through SettingsCache. Other objects learn of a new link
 * mode or tree order by signals, sent after the values are stored.
 */
#include "app/preferencesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "files/thumbnailconstants.h"
#include "app/makerserver.h"
#include "platform/prompter.h"
#include "app/updatehandler.h"
#include "database/settingscache.h"
#include "files/thumbnailcache.h"

static const QString P = QStringLiteral("PreferencesDialog/");

const QList<PreferencesDialog::Key>& PreferencesDialog::keys()
{
    // Built on the first call rather than at program start, so that P is constructed by then. The
    // two numbers after a default are the lowest and highest value of a spin box; check boxes and
    // radio buttons have none.
    static const QList<Key> table = {
        {P + "duplicateManagementEnabled", true},
        {P + "autoTagging", true},
        {P + "checkForNameDuplicates", false},
        {P + "createNodes", true},
        {QStringLiteral("NewFiles/timeout"), 5, 1, 36000},
        {thumbnailCacheSizeKey, defaultThumbnailCacheSize, 150, 1000000000},
        {P + "autoTagRecursionLimitSet", false},
        {P + "autoTagRecursionLimit", 4, 1, 20},
        {P + "listDuplicates", true},
        {P + "checkForUpdates", true},
        {P + "autoUpdate", false},
        {P + "slideshowIncrementTime", 7, 1, 600},
        {P + "autoSaveRotated", false},
        {P + "keepPreviewOnTop", true},
        {P + "adviseOfModifiedFiles", true},
        {P + "nodeCreationOptions", false},
        {P + "autoLinkContinuously", true},
        {P + "autoLinkWhenSelected", false},
        {P + "checkAutoLinkWhenLaunched", true},
        {P + "autoLinkInBackGround", false},
    };
    return table;
}

PreferencesDialog::Key PreferencesDialog::keyInfo(const QString& key)
{
    for (const Key& k : keys()) {
        if (k.key == key)
            return k;
    }
    // An unlisted key has an invalid default, which reads as false or 0. Its control would still
    // work on screen, but accept() would not save it.
    return Key{key, QVariant()};
}

QCheckBox* PreferencesDialog::check(const QString& key, const QString& text)
{
    QCheckBox* box = new QCheckBox(text, this);
    // The state is loaded before the caller can connect anything to the box, so loading sets off
    // none of the dialog's slots.
    box->setChecked(QSettings().value(key, keyInfo(key).defaultValue).toBool());
    controls.insert(key, box);
    return box;
}

QRadioButton* PreferencesDialog::radio(const QString& key, const QString& text)
{
    QRadioButton* button = new QRadioButton(text, this);
    button->setChecked(QSettings().value(key, keyInfo(key).defaultValue).toBool());
    controls.insert(key, button);
    return button;
}

QSpinBox* PreferencesDialog::spin(const QString& key, const QString& suffix)
{
    const Key info = keyInfo(key);
    QSpinBox* box = new QSpinBox(this);
    // The range has to come before the value. A new spin box reaches only to 99, so a stored
    // timeout of 500 minutes would be cut to 99 if it were set first.
    box->setRange(info.minimum, info.maximum);
    box->setSuffix(suffix);
    box->setValue(QSettings().value(key, info.defaultValue).toInt()); // clamped to the range
    controls.insert(key, box);
    return box;
}

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Preferences"));

    // Files
    QCheckBox* advise = check(P + "adviseOfModifiedFiles", tr("Advise when external file details are updated"));
    QCheckBox* duplicates = check(P + "duplicateManagementEnabled", tr("Enable duplicate management"));
    QCheckBox* listDuplicates =
        check(P + "listDuplicates", tr("List files which were not added because they were duplicates"));
    QCheckBox* nameDuplicates = check(P + "checkForNameDuplicates", tr("Check for and present file name duplicates"));
    // The toggled signals connected below tell only of later changes, so the state at opening is
    // set here directly.
    listDuplicates->setEnabled(duplicates->isChecked());
    nameDuplicates->setEnabled(duplicates->isChecked() && listDuplicates->isChecked());
    // Switching duplicate management off both clears and disables the two dependent boxes: the
    // slot unchecks them, the two connections after it grey them out.
    connect(duplicates, &QCheckBox::toggled, this, &PreferencesDialog::duplicateManagementToggled);
    connect(duplicates, &QCheckBox::toggled, listDuplicates, &QWidget::setEnabled);
    connect(duplicates, &QCheckBox::toggled, nameDuplicates, &QWidget::setEnabled);
    connect(listDuplicates, &QCheckBox::toggled, this, &PreferencesDialog::listDuplicatesToggled);
    connect(listDuplicates, &QCheckBox::toggled, nameDuplicates, &QWidget::setEnabled);
    QSpinBox* cacheSize = spin(thumbnailCacheSizeKey);
    QSpinBox* timeout = spin(QStringLiteral("NewFiles/timeout"), tr(" minutes"));

    // The controls start as children of the dialog. Adding them to a layout of this page moves
    // them onto it, and from then on the page owns them.
    QWidget* filesTab = new QWidget(this);
    QVBoxLayout* filesLayout = new QVBoxLayout(filesTab);
    QGroupBox* external = new QGroupBox(tr("External Files"), filesTab);
    (new QVBoxLayout(external))->addWidget(advise);
    filesLayout->addWidget(external);
    QGroupBox* duplicateGroup = new QGroupBox(tr("Duplicate Management For Adding Files"), filesTab);
    QVBoxLayout* duplicateLayout = new QVBoxLayout(duplicateGroup);
    duplicateLayout->addWidget(duplicates);
    duplicateLayout->addWidget(listDuplicates);
    duplicateLayout->addWidget(nameDuplicates);
    filesLayout->addWidget(duplicateGroup);
    QHBoxLayout* cacheRow = new QHBoxLayout;
    cacheRow->addWidget(new QLabel(tr("Number of thumbnails to cache:"), filesTab));
    cacheRow->addWidget(cacheSize);
    filesLayout->addLayout(cacheRow);
    QHBoxLayout* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(new QLabel(tr("Recent Files Timeout: "), filesTab));
    timeoutRow->addWidget(timeout);
    filesLayout->addLayout(timeoutRow);
    filesLayout->addStretch();

    // Tags
    QCheckBox* autoTagging = check(P + "autoTagging", tr("Enable auto-tag-creation from folders"));
    QCheckBox* createNodes = check(P + "createNodes", tr("Automatically create Browsing Nodes"));
    QSpinBox* limit = spin(P + "autoTagRecursionLimit");
    limit->setEnabled(false);
    QCheckBox* limitSet = new QCheckBox(tr("Limit auto-tagging to folder level:"), this);
    // This box is made without check(), so it is registered here by hand; without this line its
    // state would not be saved.
    controls.insert(P + "autoTagRecursionLimitSet", limitSet);
    // The number can be changed only while it applies: auto-tagging on and its box checked.
    const auto enableLimit = [autoTagging, limitSet, limit] {
        limitSet->setEnabled(autoTagging->isChecked());
        limit->setEnabled(autoTagging->isChecked() && limitSet->isChecked());
    };
    connect(limitSet, &QCheckBox::toggled, this, enableLimit);
    // Loaded after the connection, so a stored true already runs enableLimit. The default false
    // repeats the one in the table and has to be changed together with it.
    limitSet->setChecked(QSettings().value(P + "autoTagRecursionLimitSet", false).toBool());
    createNodes->setEnabled(autoTagging->isChecked());
    connect(autoTagging, &QCheckBox::toggled, createNodes, &QWidget::setEnabled);
    connect(autoTagging, &QCheckBox::toggled, this, enableLimit);
    // Needed because setChecked(false) on a box that is already unchecked sends no signal. With
    // auto-tagging on and no limit stored, this call leaves the box enabled and the number
    // disabled.
    enableLimit();
    QCheckBox* nodeOptions = check(P + "nodeCreationOptions", tr("Ask for node to be added above or below drop point"));
    QWidget* tagsTab = new QWidget(this);
    QVBoxLayout* tagsLayout = new QVBoxLayout(tagsTab);
    QGroupBox* autoGroup = new QGroupBox(tr("Automatic Tag Creation"), tagsTab);
    QVBoxLayout* autoLayout = new QVBoxLayout(autoGroup);
    autoLayout->addWidget(autoTagging);
    autoLayout->addWidget(createNodes);
    QHBoxLayout* limitRow = new QHBoxLayout;
    limitRow->addWidget(limitSet);
    limitRow->addWidget(limit);
    limitRow->addStretch();
    autoLayout->addLayout(limitRow);
    tagsLayout->addWidget(autoGroup);
    tagsLayout->addWidget(nodeOptions);
    QLabel* note = new QLabel(
        tr("Note: Nodes can be inserted above the level of the drop-point node by holding the Alt key when dragging."),
        tagsTab);
    note->setWordWrap(true);
    tagsLayout->addWidget(note);
    tagsLayout->addStretch();

    // Misc
    QCheckBox* autoUpdate = check(P + "autoUpdate", tr("Download updates automatically"));
    QCheckBox* checkUpdates = check(P + "checkForUpdates", tr("Check for updates"));
    connect(checkUpdates, &QCheckBox::toggled, autoUpdate, &QWidget::setEnabled);
    QCheckBox* autoSaveRotated = check(P + "autoSaveRotated", tr("Auto-save rotated images"));
    QCheckBox* keepOnTop = check(P + "keepPreviewOnTop", tr("Keep image window on top"));
    QSpinBox* slideshow = spin(P + "slideshowIncrementTime", tr(" seconds"));
    QWidget* miscTab = new QWidget(this);
    QVBoxLayout* miscLayout = new QVBoxLayout(miscTab);
    QGroupBox* updates = new QGroupBox(tr("Updates"), miscTab);
    QGridLayout* updatesLayout = new QGridLayout(updates);
    updatesLayout->addWidget(checkUpdates, 0, 0);
    testButton = new QPushButton(tr("Test"), updates);
    testButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    updatesLayout->addWidget(testButton, 0, 1);
    updatesLayout->addWidget(autoUpdate, 1, 0);
    // A child of the dialog, so it is deleted together with the dialog.
    updateHandler = new UpdateHandler(this);
    connect(testButton, &QPushButton::clicked, this, &PreferencesDialog::checkConnection);
    miscLayout->addWidget(updates);
    QGroupBox* preview = new QGroupBox(tr("Image Preview"), miscTab);
    QVBoxLayout* previewLayout = new QVBoxLayout(preview);
    previewLayout->addWidget(autoSaveRotated);
    previewLayout->addWidget(keepOnTop);
    miscLayout->addWidget(preview);
    QHBoxLayout* slideRow = new QHBoxLayout;
    slideRow->addWidget(new QLabel(tr("Slideshow increment time:"), miscTab));
    slideRow->addWidget(slideshow);
    miscLayout->addLayout(slideRow);
    miscLayout->addStretch();

    // Auto Linking
    QRadioButton* continuously = radio(P + "autoLinkContinuously", tr("Auto link files continuously"));
    QRadioButton* whenSelected = radio(
        P + "autoLinkWhenSelected", tr("Auto link new files only when the corresponding browsing node is selected"));
    // Connected only after both buttons have loaded, so that loading does not count as a change.
    // One button is enough: the two exclude each other, so choosing the other one toggles this one
    // as well.
    connect(continuously, &QRadioButton::toggled, this, &PreferencesDialog::autoLinkContinuouslyChanged);
    QCheckBox* checkWhenLaunched = check(P + "checkAutoLinkWhenLaunched",
                                         tr("Check for new files in all auto link folders each time Tovik is launched."));
    QCheckBox* inBackground = check(P + "autoLinkInBackGround",
                                    tr("Auto link files in the background and do not display any messages."));
    QWidget* linkTab = new QWidget(this);
    QVBoxLayout* linkLayout = new QVBoxLayout(linkTab);
    // Radio buttons with the same parent exclude one another. The layout of this box becomes the
    // way to a common parent for the link modes, and the tree orders further down get a box of
    // their own; in one shared parent, choosing an order would uncheck the link mode.
    QGroupBox* modes = new QGroupBox(linkTab);
    QVBoxLayout* modesLayout = new QVBoxLayout(modes);
    modesLayout->addWidget(continuously);
    modesLayout->addWidget(whenSelected);
    linkLayout->addWidget(modes);
    QHBoxLayout* indented = new QHBoxLayout;
    indented->addSpacing(15);
    QVBoxLayout* checks = new QVBoxLayout;
    checks->addWidget(checkWhenLaunched);
    checks->addWidget(inBackground);
    indented->addLayout(checks);
    linkLayout->addLayout(indented);
    linkLayout->addStretch();

    // Browsing Tree
    alphabeticalOrder = new QRadioButton(tr("Alphabetical Order"), this);
    manualOrder = new QRadioButton(tr("Manual Order"), this);
    // Read from SettingsCache and not registered in controls, so accept() handles it apart from
    // the table. A stored value other than Manual shows as alphabetical.
    const int order = SettingsCache::instance()->value(SettingsKeys::nodeSortingTypeKey, 1).toInt();
    (order == SettingsKeys::Manual ? manualOrder : alphabeticalOrder)->setChecked(true);
    QWidget* treeTab = new QWidget(this);
    QVBoxLayout* treeLayout = new QVBoxLayout(treeTab);
    QGroupBox* orderGroup = new QGroupBox(treeTab);
    QVBoxLayout* orderLayout = new QVBoxLayout(orderGroup);
    orderLayout->addWidget(alphabeticalOrder);
    orderLayout->addWidget(manualOrder);
    treeLayout->addWidget(orderGroup);
    treeLayout->addStretch();

    QTabWidget* tabs = new QTabWidget(this);
    tabs->addTab(filesTab, tr("Files"));
    tabs->addTab(tagsTab, tr("Tags"));
    tabs->addTab(miscTab, tr("Misc"));
    tabs->addTab(linkTab, tr("Auto Linking"));
    tabs->addTab(treeTab, tr("Browsing Tree"));
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Ok goes to the dialog's own accept(), which saves. Cancel goes straight to QDialog::reject,
    // so the edits are dropped without being written.
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);

    // On first use nothing is stored; restoreGeometry then refuses the empty array and the dialog
    // keeps the size its layout gives it.
    restoreGeometry(QSettings().value(P + "geometry").toByteArray());
}

PreferencesDialog::~PreferencesDialog()
{
    // Saved on destruction rather than in accept(), so the size and position are kept after Cancel
    // too.
    QSettings().setValue(P + "geometry", saveGeometry());
}

void PreferencesDialog::accept()
{
    // This hides the dialog and emits accepted before anything is stored. A slot connected
    // directly to accepted still reads the old settings; the signals further down come after the
    // writing.
    QDialog::accept();
    QSettings settings;
    // Every registered control is written, changed or not, and disabled ones too, so a folder
    // limit of 4 survives while limiting is off. The first Ok thus stores the defaults as well,
    // and a default changed later in the table no longer reaches that user.
    for (const Key& k : keys()) {
        QWidget* w = controls.value(k.key);
        if (auto* box = qobject_cast<QSpinBox*>(w))
            settings.setValue(k.key, box->value());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            settings.setValue(k.key, button->isChecked());
    }
    // The flag records that the mode was touched, not that it differs: switching to the other mode
    // and back still emits, with the same value as before.
    if (autoLinkModeChanged)
        emit autoLinkContinuously(static_cast<QAbstractButton*>(controls.value(P + "autoLinkContinuously"))->isChecked());
    const int order = alphabeticalOrder->isChecked() ? SettingsKeys::Alphabetical : SettingsKeys::Manual;
    // Compared with the stored order, so that an Ok without a change neither writes nor emits. The
    // fallback 1 has to match the one in the constructor, or an unset order could look changed.
    if (order != SettingsCache::instance()->value(SettingsKeys::nodeSortingTypeKey, 1).toInt()) {
        SettingsCache::instance()->setValue(SettingsKeys::nodeSortingTypeKey, order);
        emit nodesSortTypeChanged(SettingsKeys::NodeSortingType(order));
    }
    // Called after the loop, when the new number of thumbnails is already in the settings.
    ThumbnailCache::updateCacheSize();
}

void PreferencesDialog::checkConnection()
{
    // Connected for one answer only; a second click while waiting asks once more.
    connect(updateHandler, &UpdateHandler::checkingSucceeded, this, &PreferencesDialog::checkingSucceeded,
            Qt::UniqueConnection);
    // Without a usable server address the handler sends nothing; that is a failed check here.
    if (MakerServer::baseAddress().isEmpty()) {
        // Calling the slot directly also removes the connection just made, so this path leaves the
        // same state behind as a real answer.
        checkingSucceeded(false);
        return;
    }
    updateHandler->checkConnection();
}

void PreferencesDialog::checkingSucceeded(bool ok)
{
    // Disconnected before the message is shown, so a further answer opens no second message unless
    // the user has clicked the button again.
    disconnect(updateHandler, &UpdateHandler::checkingSucceeded, this, &PreferencesDialog::checkingSucceeded);
    QString host = MakerServer::baseAddress().host();
    // The host is empty when the address was refused. The raw setting is shown instead, so that
    // the user sees the text that could not be used.
    if (host.isEmpty())
        host = QSettings().value(MakerServer::addressKey, MakerServer::defaultAddress).toString();
    const QString text = ok ? tr("Update check succeeded.")
                            : tr("Could not contact ") + host + tr(" to check for updates.");
    Prompter::instance()->information(tr("Checked Connection"), text, this);
}

void PreferencesDialog::duplicateManagementToggled(bool on)
{
    if (!on) {
        // Unchecking this box also runs listDuplicatesToggled, if it was checked. Switching
        // duplicate management on again does not bring the earlier ticks back, and Ok stores them
        // as off.
        static_cast<QCheckBox*>(controls.value(P + "listDuplicates"))->setChecked(false);
        static_cast<QCheckBox*>(controls.value(P + "checkForNameDuplicates"))->setChecked(false);
    }
}

void PreferencesDialog::listDuplicatesToggled(bool on)
{
    // Only switching off has an effect here: the check for equal names depends on the list, while
    // switching the list on leaves that choice to the user.
    if (!on)
        static_cast<QCheckBox*>(controls.value(P + "checkForNameDuplicates"))->setChecked(false);
}

void PreferencesDialog::autoLinkContinuouslyChanged()
{
    // Stays set for the life of the dialog; accept() reads it but does not reset it.
    autoLinkModeChanged = true;
}
