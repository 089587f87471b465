#include "tags/tagremovaldialog.h"
#include "tags/tagslog.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "tags/tagdragdrop.h"

TagRemovalDialog::TagRemovalDialog(const idList& fileIds, const idList& tagIds)
    : QDialog(nullptr), tagIds(tagIds), fileSqlList(Database::toSqlList(fileIds)), fileIds(fileIds)
{
    setWindowTitle((fileIds.size() < 2 ? tr("File") : tr("Files")) + tr(" Tags"));
    auto* layout = new QVBoxLayout(this);
    QString tagWord;
    QString fileWord;
    if (fileIds.size() > 1) {
        tagWord = tr("tags");
        fileWord = tr("these files");
    } else {
        fileWord = tr("this file");
        tagWord = tagIds.size() < 2 ? tr("tag") : tr("tags");
    }
    label = new QLabel(tr("Check or uncheck boxes to link or unlink the following ") + tagWord
                           + tr(" from ") + fileWord + QLatin1Char(':'),
                       this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    QHash<id, QString> names;
    BrowsingTreeAdministrator* administrator = BrowsingTreeAdministrator::instance();
    administrator->tagNames(tagIds, &names);

    auto* inner = new QVBoxLayout;
    for (id tag : tagIds) {
        // Box texts are plain text; "&" would otherwise mark a shortcut.
        auto* box = new QCheckBox(QString(names.value(tag)).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
        int count = 0;
        administrator->countTaggedFiles(tag, fileSqlList, &count);
        if (!fileIds.isEmpty() && count == fileIds.size()) {
            box->setCheckState(Qt::Checked);
        } else if (count > 0) {
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
        } else {
            box->setCheckState(Qt::Unchecked);
        }
        qCDebug(lcTags) << "Adding checkbox";
        inner->addWidget(box);
        box->show();
        entries.append({tag, box, box->checkState()});
    }
    auto* holder = new QWidget;
    holder->setLayout(inner);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(holder);
    layout->addWidget(scroll);

    auto* buttons = new QDialogButtonBox(Qt::Horizontal, this);
    QPushButton* ok = buttons->addButton(tr("Ok"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    connect(ok, &QPushButton::clicked, this, &TagRemovalDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TagRemovalDialog::setLabelText(const QString& text) { label->setText(text); }

QString TagRemovalDialog::labelText() const { return label->text(); }

void TagRemovalDialog::accept()
{
    QList<BoxEntry> changed;
    for (const BoxEntry& entry : qAsConst(entries)) {
        if (entry.box->checkState() != entry.initialState)
            changed << entry;
    }
    if (changed.isEmpty() || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        reject();
        return;
    }
    idList link;
    idList unlink;
    for (const BoxEntry& entry : qAsConst(changed)) {
        if (entry.box->checkState() == Qt::Unchecked)
            unlink << entry.tagId;
        else if (entry.box->checkState() == Qt::Checked)
            link << entry.tagId;
    }
    // All files at once, in one transaction: a few statements per tag for any number of
    // files, never one per file. The views and the metadata docks follow the stored links;
    // a failure is told to the user and changes nothing.
    const bool stored = linkAndUnlinkFiles(fileIds, link, unlink);
    DatabaseModificationManager::instance()->updateModificationData();
    if (!stored) {
        reject();
        return;
    }
    QDialog::accept();
}
