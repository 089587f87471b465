/*
 * Shows three checkboxes, all ticked at first, and copies their states into the caller's
 * ExportInfo once the dialog is accepted. getOptions() builds the dialog on the stack and runs it
 * modally. accept() fills in the request before the base class ends the dialog, so a cancelled
 * dialog leaves the request as it was.
 */
#include "importexport/tagexportdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "importexport/exportinfo.h"

TagExportDialog::TagExportDialog(QWidget* parent, ExportInfo* request) : QDialog(parent), request(request)
{
    setWindowTitle(tr("Export Tags"));
    groups = new QCheckBox(tr("Tag groups"), this);
    nodes = new QCheckBox(tr("Tag Browsing Nodes"), this);
    relationships = new QCheckBox(tr("Tag relationships"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TagExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* box : {groups, nodes, relationships}) {
        box->setChecked(true);
        layout->addWidget(box);
    }
    layout->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // With Ok as the focused default button, pressing Enter straight away exports with everything
    // ticked.
    buttons->button(QDialogButtonBox::Ok)->setFocus();
}

bool TagExportDialog::getOptions(QWidget* parent, ExportInfo* request, Database*)
{
    TagExportDialog dialog(parent, request);
    return dialog.exec() == QDialog::Accepted;
}

void TagExportDialog::accept()
{
    request->tagGroups = groups->isChecked();
    request->tagBrowsingNodes = nodes->isChecked();
    request->tagRelationships = relationships->isChecked();
    QDialog::accept();
}
