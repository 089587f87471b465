/*
 * Keeps the tag requirements of the shown files as id lists and tells them in a caption and a line
 * of rich text. The setRequirements forms and clear bring labels and lists up to date together,
 * then emit tagRequirementsChanged. A drop of tag ids merges the tags into the lists and goes back
 * through setRequirements before it asks for the new contents. describesRequirements tells whether
 * the text names tags, and guards namedTags and refreshNames.
 */
#include "tags/titlewidget.h"
#include "tags/tagslog.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>

#include "browsing/contentsquery.h"
#include "browsing/tbtreemodel.h"
#include "database/database.h"
#include "database/utilities.h"
#include "tags/tagdragdrop.h"

namespace {

const char* const nothingOpen = "No tag or browsing node open";

} // namespace

TitleWidget::TitleWidget(QWidget* parent) : QWidget(parent)
{
    // The requirements travel in signals, queued ones too.
    qRegisterMetaType<listPair>("listPair");
    qRegisterMetaType<idList>("idList");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    captionLabel = new QLabel(this);
    captionLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    captionLabel->setTextFormat(Qt::RichText);
    textLabel = new QLabel(tr(nothingOpen), this);
    textLabel->setWordWrap(true);
    textLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setTextFormat(Qt::RichText);
    layout->addWidget(captionLabel, 0);
    layout->addWidget(textLabel, 0);
    setAcceptDrops(true);
}

QString TitleWidget::text() const { return textLabel->text(); }
QString TitleWidget::caption() const { return captionLabel->text(); }

// Only anyOf.first reaches the text; the whole pair is stored, so that a later drop can pass it
// on. The signal goes out last, when labels and lists already agree.
void TitleWidget::setRequirements(listPair requirements, listPair anyOf)
{
    captionLabel->setText(tr("Tag Requirements:"));
    textLabel->setText(describeTagRequirements(requirements, anyOf.first));
    qCDebug(lcTags) << "\nSET REQUIREMENTS\n" << textLabel->text();
    requiredTags = requirements.first;
    excludedTags = requirements.second;
    anyOfRequirements = anyOf;
    describedAnyOf = anyOf.first;
    describesRequirements = true;
    emit tagRequirementsChanged(requirements, anyOf);
}

void TitleWidget::setRequirements(listPair requirements) { setRequirements(requirements, listPair()); }

void TitleWidget::setRequirements(QString description)
{
    captionLabel->clear();
    // A node's description is the program's own rich text; it shows as given.
    textLabel->setText(description);
    requiredTags.clear();
    excludedTags.clear();
    describedAnyOf.clear();
    describesRequirements = false;
    emit tagRequirementsChanged(listPair(), listPair());
}

void TitleWidget::clear()
{
    textLabel->setText(tr(nothingOpen));
    captionLabel->clear();
    requiredTags.clear();
    excludedTags.clear();
    describedAnyOf.clear();
    describesRequirements = false;
    emit tagRequirementsChanged(listPair(), listPair());
}

// Appends the any-of and then the excluded tags to the required ones, skipping ids already there:
// required {4, 7}, any-of {7, 9} and excluded {2} give 4, 7, 9, 2.
idList TitleWidget::namedTags() const
{
    if (!describesRequirements)
        return idList();
    idList tags = requiredTags;
    for (const idList* more : {&describedAnyOf, &excludedTags}) {
        for (id tag : *more) {
            if (!tags.contains(tag))
                tags << tag;
        }
    }
    return tags;
}

void TitleWidget::refreshNames()
{
    if (!describesRequirements)
        return;
    textLabel->setText(describeTagRequirements(listPair(requiredTags, excludedTags), describedAnyOf));
}

void TitleWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(QLatin1String(tagIdsMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

// No second look at the format is needed: Qt sends moves to a widget only after its dragEnterEvent
// accepted.
void TitleWidget::dragMoveEvent(QDragMoveEvent* event) { event->accept(); }

// With required {1, 2} and excluded {3}, dropping {2, 3, 5} leaves out 2, takes 3 off the excluded
// list and ends with required {1, 2, 3, 5} and nothing excluded.
void TitleWidget::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(QLatin1String(tagIdsMimeType)))
        return;
    idList dropped = decodeTagIds(event->mimeData()->data(QLatin1String(tagIdsMimeType)));
    // Ids that the open database does not hold are refused.
    if (sharedDatabase)
        dropped = existingIds(sharedDatabase, QStringLiteral("tags"), QStringLiteral("tag_id"), dropped);
    if (dropped.isEmpty())
        return;
    event->acceptProposedAction();

    // Collected first and removed after the loop, because removing from dropped while iterating
    // over it would invalidate the iteration.
    idList alreadyRequired;
    for (id tag : qAsConst(dropped)) {
        if (requiredTags.contains(tag))
            alreadyRequired << tag;
        if (excludedTags.contains(tag)) {
            excludedTags.removeAll(tag);
            emit tagRequirementsChanged(listPair(requiredTags, excludedTags), anyOfRequirements);
        }
    }
    for (id tag : qAsConst(alreadyRequired))
        dropped.removeAll(tag);
    if (dropped.isEmpty())
        return;
    requiredTags << dropped;
    // This copy carries the result of the drop through the calls below. setRequirements then
    // writes it to the labels and emits tagRequirementsChanged once more, before showContents goes
    // out.
    const listPair requirements(requiredTags, excludedTags);
    emit tagRequirementsChanged(requirements, anyOfRequirements);
    TBtreeModel::refreshCurrentNode();
    setRequirements(requirements, anyOfRequirements);
    emit showContents(requirements, anyOfRequirements);
}

// Any-of tags play no part here, as they don't say which tag a file should get.
idList TitleWidget::applyRequirementsToFiles(const QByteArray& payload)
{
    const idList files = decodeFileIds(payload);
    linkAndUnlinkFiles(files, requiredTags, excludedTags);
    return files;
}
