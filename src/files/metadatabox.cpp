/*
 * Shows one file's name, tags and inherited tags as rich text in a label, and keeps that file in
 * step with a view's selection. setFile reads the database and builds the text; fileId remembers
 * the file so that update can read it again, and 0 means that nothing is shown. Signals of the
 * followed selection and its model end in followChanges, which keeps the shown file or moves on to
 * a selected one. Row numbers there belong to the view, so they are mapped through the proxies
 * before a ContentsModel row gives a file id.
 */
#include "files/metadatabox.h"
#include "files/fileslog.h"

#include <QAbstractProxyModel>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSqlQuery>
#include <QStringList>

#include "database/database.h"
#include "files/contentsmodel.h"

// A box adds itself on construction and removes itself on destruction, so staticUpdate meets only
// living boxes.
QList<MetaDataBox*> MetaDataBox::boxes;

MetaDataBox::MetaDataBox(QWidget* parent, Database* db)
    : QWidget(parent), label(new QLabel(this)), database(db),
      following(new TurnThrottle([this] { followChanges(); }, this))
{
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(label);
    label->setText(tr("No file selected."));
    boxes.append(this);
}

MetaDataBox::~MetaDataBox()
{
    boxes.removeAll(this);
}

void MetaDataBox::staticUpdate()
{
    qCDebug(lcFiles) << "staticUpdate()";
    for (MetaDataBox* box : qAsConst(boxes))
        box->update();
}

QString MetaDataBox::text() const
{
    return label->text();
}

// The name hides QWidget::update(): a call on a box reads the file again and does not just request
// a repaint.
void MetaDataBox::update()
{
    if (fileId == 0) {
        label->setText(tr("No file selected."));
        return;
    }
    setFile(fileId);
}

void MetaDataBox::clear()
{
    // The file is forgotten: a later refresh does not bring back a file that the views no
    // longer show (or one of another database).
    fileId = 0;
    label->setText(tr("No file selected."));
}

void MetaDataBox::followSelection(QItemSelectionModel* selection)
{
    // The old connections go first, or the previous view would still move this box. Both pointers
    // are QPointers, so a selection or model destroyed meanwhile reads as null here. Passing null
    // just stops the following; the shown file stays.
    if (followed)
        disconnect(followed, nullptr, this, nullptr);
    if (followedModel)
        disconnect(followedModel, nullptr, this, nullptr);
    followed = selection;
    followedModel = selection ? selection->model() : nullptr;
    if (!selection)
        return;
    connect(selection, &QItemSelectionModel::selectionChanged, this, &MetaDataBox::selectionMoved);
    if (QAbstractItemModel* model = followedModel) {
        connect(model, &QAbstractItemModel::rowsRemoved, this, &MetaDataBox::rowsMoved);
        connect(model, &QAbstractItemModel::modelReset, this, &MetaDataBox::rowsMoved);
        connect(model, &QAbstractItemModel::layoutChanged, this, &MetaDataBox::rowsMoved);
    }
}

void MetaDataBox::selectionMoved()
{
    // A change of the selection is the user's: followed at once (it costs a look at the
    // selection's ranges).
    selectionToFollow = true;
    followChanges();
}

// The selection flag is left alone: a change of rows by itself replaces the shown file when it has
// lost its row, not for being unselected.
void MetaDataBox::rowsMoved()
{
    following->request();
}

void MetaDataBox::followChanges()
{
    // The flag is taken and cleared before acting, so a throttled run for moved rows later in the
    // turn does not count as a selection change again. An empty box stays empty here, until
    // setFile gives it a file to keep in step.
    const bool selectionChanged = selectionToFollow;
    selectionToFollow = false;
    if (fileId == 0 || !followed)
        return;
    // A shown file stays while it is shown and, after a change of the selection, selected.
    const QModelIndex shown = viewIndexOf(fileId);
    // With files A and B selected and A shown, adding C to the selection keeps A; deselecting A
    // replaces it.
    if (shown.isValid() && (!selectionChanged || isViewRowSelected(shown.row())))
        return;
    showSelectedOrClear();
}

void MetaDataBox::showSelectedOrClear()
{
    const id selected = selectedFile();
    if (selected != 0)
        setFile(selected);
    else
        clear();
}

// Walks down from the selection's model through however many proxies there are. Gives null when
// nothing is followed or the chain does not end in a ContentsModel.
ContentsModel* MetaDataBox::contents() const
{
    if (!followed)
        return nullptr;
    const QAbstractItemModel* model = followed->model();
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model))
        model = proxy->sourceModel();
    return const_cast<ContentsModel*>(qobject_cast<const ContentsModel*>(model));
}

QModelIndex MetaDataBox::viewIndexOf(id file) const
{
    const ContentsModel* model = contents();
    if (!model)
        return QModelIndex();
    const int row = model->rowOf(file);
    if (row < 0)
        return QModelIndex();
    // Up through the proxies, from the contents model to the view's model.
    QList<const QAbstractProxyModel*> proxies;
    // contents() has walked this same chain down to model, so each step before it is a proxy and
    // the cast cannot give null. Prepending leaves the proxy nearest to the contents first, the
    // order in which mapFromSource must be applied.
    for (const QAbstractItemModel* m = followed->model(); m != model;) {
        const auto* proxy = qobject_cast<const QAbstractProxyModel*>(m);
        proxies.prepend(proxy);
        m = proxy->sourceModel();
    }
    QModelIndex index = model->index(row, 0);
    // Contents row 7 may become view row 2 after sorting; a proxy that filters the row out gives
    // an invalid index, which means not shown.
    for (const QAbstractProxyModel* proxy : qAsConst(proxies))
        index = proxy->mapFromSource(index);
    return index;
}

id MetaDataBox::fileOfViewRow(int row) const
{
    const QAbstractItemModel* view = followed ? followed->model() : nullptr;
    // A row outside the model has no file and gives 0.
    if (!view || row < 0 || row >= view->rowCount())
        return 0;
    QModelIndex index = view->index(row, 0);
    const QAbstractItemModel* model = view;
    while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model)) {
        index = proxy->mapToSource(index);
        model = proxy->sourceModel();
    }
    const auto* files = qobject_cast<const ContentsModel*>(model);
    return files && index.isValid() ? files->idAt(index.row()) : 0;
}

// Needs a followed selection: the pointer is used unchecked here, and both callers test it first.
bool MetaDataBox::isViewRowSelected(int row) const
{
    // Whole rows are selected in the list; the thumbnails select the one cell of a file.
    for (const QItemSelectionRange& range : followed->selection())
        if (range.isValid() && range.top() <= row && row <= range.bottom())
            return true;
    return false;
}

id MetaDataBox::selectedFile() const
{
    if (!followed)
        return 0;
    const QModelIndex current = followed->currentIndex();
    if (current.isValid() && isViewRowSelected(current.row()))
        return fileOfViewRow(current.row());
    int top = -1;
    // The ranges are in no particular order: for rows 5 to 6 and 2 to 3 the result is view row 2,
    // the topmost on screen.
    for (const QItemSelectionRange& range : followed->selection())
        if (range.isValid() && (top < 0 || range.top() < top))
            top = range.top();
    return top < 0 ? 0 : fileOfViewRow(top);
}

// The query comes back already on its first row, so isValid() means that a row was found. The
// found flag tells a missing tag from one whose name is empty.
QString MetaDataBox::tagName(id tag, bool* found)
{
    QSqlQuery q = database->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag));
    *found = q.isValid();
    return *found ? q.value(0).toString() : QString();
}

void MetaDataBox::setFile(id file)
{
    if (!database || !database->containsFile(file)) {
        // A file that is gone is not shown again by a later refresh.
        fileId = 0;
        label->setText(tr("No file."));
        return;
    }
    fileId = file;

    // Stored names are text: markup in them is shown, never interpreted.
    QString html = QStringLiteral("<strong>%1</strong><br>").arg(tr("File")) + database->getFileName(file).toHtmlEscaped();
    html += QStringLiteral("<br><br><strong>%1</strong><br>").arg(tr("Tags"));

    QStringList inherited;
    const idList tags = database->listResults(QStringLiteral("SELECT tag_id FROM file_tag WHERE file_id=%1;").arg(file));
    for (id tag : tags) {
        bool found = false;
        const QString name = tagName(tag, &found);
        if (!found)
            continue;
        html += name.toHtmlEscaped() + QStringLiteral("<br>");
        // Every place of the tag in the relationship tree: its path runs from the top of the
        // tree down to the tag, ids joined by '.'.
        QSqlQuery paths = database->query(
            QStringLiteral("SELECT relationship_path FROM tag_relationships WHERE relationship_path LIKE ?;"), true,
            {QStringLiteral("%.%1").arg(tag)});
        // The dot in the pattern keeps ids whole: for tag 12, %.12 matches 3.7.12 but not 3.112.
        // The paths are copied out and the statement finished before tagName runs further queries.
        QStringList pathTexts;
        if (paths.isValid()) {
            do
                pathTexts << paths.value(0).toString();
            while (paths.next());
        }
        paths.finish();
        for (const QString& path : qAsConst(pathTexts)) {
            // Path 3.7.12 splits into 3, 7 and 12; the last part is the tag itself and is dropped,
            // which leaves the ancestors 3 and 7.
            QStringList parts = path.split(QLatin1Char('.'));
            parts.removeLast();
            for (const QString& part : qAsConst(parts)) {
                bool isNumber = false;
                const id ancestor = part.toULongLong(&isNumber);
                if (!isNumber)
                    continue;
                bool known = false;
                const QString ancestorName = tagName(ancestor, &known);
                // Several paths can share ancestors, so a name is listed once. The comparison is
                // by name: two ancestors with the same name show as one.
                if (known && !inherited.contains(ancestorName))
                    inherited << ancestorName;
            }
        }
    }
    if (!inherited.isEmpty()) {
        html += QStringLiteral("<br><strong>%1</strong><br>").arg(tr("Inherited Tags"));
        for (const QString& name : qAsConst(inherited))
            html += name.toHtmlEscaped() + QStringLiteral("<br>");
    }
    label->setText(html);
}
