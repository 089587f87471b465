/*
 * Lays out a table of tag groups beside a column of buttons and leaves the editing to the view and
 * the model: three buttons send their signals straight to slots of the view, which works on the
 * model set here. Rows without a stored name are cleared at two moments, when a cell editor loses
 * the focus and when the dialog is accepted. The window geometry is read during construction and
 * written in accept.
 */
#include "tags/taggroupform.h"
#include "tags/tagslog.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "tags/taggroupmodel.h"
#include "tags/taggroupview.h"

TagGroupForm::TagGroupForm(QWidget* parent, Database* database) : QDialog(parent)
{
    setWindowTitle(tr("Edit Tag Groups"));
    groupModel = new TagGroupModel(this, database);
    groupView = new TagGroupView(this);
    groupView->verticalHeader()->hide();
    groupView->setModel(groupModel);
    groupView->setSelectionBehavior(QAbstractItemView::SelectRows);
    groupView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    groupView->resizeColumnToContents(1);
    groupView->setSortingEnabled(false);

    add = new QPushButton(QIcon(QStringLiteral(":icons/add.png")), QString(), this);
    add->setIconSize(QSize(32, 32));
    add->setToolTip(tr("Add Group"));
    continuous = new QPushButton(QStringLiteral("+++.."), this);
    continuous->setToolTip(tr("Continuous Group Creation"));
    continuous->setCheckable(true);
    // Pressed, the button shows it plainly, whatever the platform's style draws for a
    // checked push button.
    continuous->setObjectName(QStringLiteral("continuousGroupCreation"));
    continuous->setStyleSheet(QStringLiteral(
        "QPushButton:checked { background-color: palette(highlight); color: palette(highlighted-text); "
        "border: 2px inset palette(dark); border-radius: 3px; padding: 4px; }"));
    remove = new QPushButton(QIcon(QStringLiteral(":icons/minus.png")), QString(), this);
    remove->setIconSize(QSize(32, 32));
    remove->setToolTip(tr("Delete Selected Groups"));
    close = new QPushButton(tr("Close"), this);
    // Without a focus policy, a click on a button does not take the keyboard focus from an open
    // cell editor, which would end in removeBlankGroups and a model reset. Without auto-default,
    // Enter typed in the table does not press a button.
    for (QPushButton* button : {add, continuous, remove, close}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
    }
    connect(add, &QPushButton::clicked, groupView, &TagGroupView::newRow);
    connect(continuous, &QPushButton::toggled, groupView, &TagGroupView::enableQTC);
    connect(remove, &QPushButton::clicked, groupView, &TagGroupView::removeSelectedRows);
    connect(close, &QPushButton::clicked, this, &TagGroupForm::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(groupView, 0, 0);
    auto* panel = new QVBoxLayout;
    for (QPushButton* button : {add, continuous, remove, close})
        panel->addWidget(button);
    panel->addStretch();
    grid->addLayout(panel, 0, 1);

    connect(groupView, &QTCview::editorFocusLost, groupModel, &TagGroupModel::removeBlankGroups);
    restoreGeometry(QSettings().value(QStringLiteral("TagGroupForm/geometry")).toByteArray());
}

void TagGroupForm::accept()
{
    qCDebug(lcTags) << "accept()";
    QSettings().setValue(QStringLiteral("TagGroupForm/geometry"), saveGeometry());
    groupModel->removeBlankGroups();
    QDialog::accept();
}

void TagGroupForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog answers Escape with reject, which would close the window without the geometry saving
    // and the clearing of blank groups in accept, so the key is swallowed here.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
