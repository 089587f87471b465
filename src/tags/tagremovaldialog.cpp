/*
 * Shows one check box per tag for a set of files and turns the boxes the user changed into links
 * and unlinks. The constructor counts how many of the files carry each tag, sets each box from
 * that count and records its starting state in entries. accept() compares the boxes with those
 * records, so untouched tags cause no writes, and hands the differences on in one call. Cancel
 * leaves the stored links as they are.
 */
#include "tags/tagremovaldialog.h"
#include "tags/tagslog.h"

#include <QCheckBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSqlQuery>
#include <QVBoxLayout>

#include "browsing/browsingtreeadministrator.h"
#include "database/boundids.h"
#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "tags/tagdragdrop.h"

TagRemovalDialog::TagRemovalDialog(const idList& fileIds, const idList& tagIds)
    : QDialog(nullptr), tagIds(tagIds), fileIds(fileIds)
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

    const QHash<id, int> counts = taggedCounts(fileIds, tagIds);
    auto* inner = new QVBoxLayout;
    for (id tag : tagIds) {
        // Box texts are plain text; "&" would otherwise mark a shortcut.
        auto* box = new QCheckBox(QString(names.value(tag)).replace(QLatin1Char('&'), QStringLiteral("&&")), this);
        // With 3 files, a count of 3 gives a checked box, 1 or 2 a partial one, and 0 or a tag
        // missing from counts an unchecked one. The comparison relies on fileIds holding no id
        // twice.
        const int count = counts.value(tag, 0);
        if (!fileIds.isEmpty() && count == fileIds.size()) {
            box->setCheckState(Qt::Checked);
        } else if (count > 0) {
            // Only a mixed tag gets the third state, so the user can return to partial and leave
            // its links alone.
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
    // The layout goes on holder before holder goes into the scroll area, since QScrollArea does
    // not show a widget whose layout is added later.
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

QHash<id, int> TagRemovalDialog::taggedCounts(const idList& files, const idList& tags)
{
    QHash<id, int> counts;
    Database* db = sharedDatabase;
    // An empty result makes every box start unchecked.
    if (!db || files.isEmpty() || tags.isEmpty())
        return counts;
    // One statement for every tag, the files bound as one value: a hundred thousand files
    // written as constants cost far more to parse than to count, and once per tag.
    QVariantList values;
    const QString chosen = BoundIds::condition(db, QStringLiteral("file_id"), files, &values);
    QSqlQuery q = db->query(QStringLiteral("SELECT tag_id, COUNT(*) FROM file_tag WHERE tag_id IN %1 AND %2 GROUP BY "
                                           "tag_id;")
                                .arg(Database::toSqlList(tags), chosen),
                            true, values);
    if (q.isValid()) {
        // The query is already standing on its first row here, so the row is read before next()
        // moves on; a plain while loop on next() would lose the first tag.
        do
            counts.insert(q.value(0).toULongLong(), q.value(1).toInt());
        while (q.next());
    }
    return counts;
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
    // The order matters: without a change the dialog closes as rejected and no synchronisation is
    // started.
    if (changed.isEmpty() || !DatabaseModificationManager::instance()->ensureLocalDataUpToDate()) {
        reject();
        return;
    }
    idList link;
    idList unlink;
    for (const BoxEntry& entry : qAsConst(changed)) {
        // A box left partially checked goes into neither list, so its mixed links stay.
        if (entry.box->checkState() == Qt::Unchecked)
            unlink << entry.tagId;
        else if (entry.box->checkState() == Qt::Checked)
            link << entry.tagId;
    }
    // All files at once, in one transaction: a few statements per tag for any number of
    // files, never one per file. The views and the metadata docks follow the stored links;
    // a failure is told to the user and changes nothing.
    const bool stored = linkAndUnlinkFiles(fileIds, link, unlink);
    // Runs after a failed store too, before the dialog closes as rejected.
    DatabaseModificationManager::instance()->updateModificationData();
    if (!stored) {
        reject();
        return;
    }
    QDialog::accept();
}
