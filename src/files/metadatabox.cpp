#include "files/metadatabox.h"
#include "files/fileslog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSqlQuery>
#include <QStringList>

#include "database/database.h"

QList<MetaDataBox*> MetaDataBox::boxes;

MetaDataBox::MetaDataBox(QWidget* parent, Database* db) : QWidget(parent), label(new QLabel(this)), database(db)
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

void MetaDataBox::update()
{
    setFile(fileId);
}

void MetaDataBox::clear()
{
    label->setText(tr("No file selected."));
}

QString MetaDataBox::tagName(id tag, bool* found)
{
    QSqlQuery q = database->query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_id=%1;").arg(tag));
    *found = q.isValid();
    return *found ? q.value(0).toString() : QString();
}

void MetaDataBox::setFile(id file)
{
    if (!database || !database->containsFile(file)) {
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
        QStringList pathTexts;
        if (paths.isValid()) {
            do
                pathTexts << paths.value(0).toString();
            while (paths.next());
        }
        paths.finish();
        for (const QString& path : qAsConst(pathTexts)) {
            QStringList parts = path.split(QLatin1Char('.'));
            parts.removeLast();
            for (const QString& part : qAsConst(parts)) {
                bool isNumber = false;
                const id ancestor = part.toULongLong(&isNumber);
                if (!isNumber)
                    continue;
                bool known = false;
                const QString ancestorName = tagName(ancestor, &known);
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
