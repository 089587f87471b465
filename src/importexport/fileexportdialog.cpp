/*
 * Asks which metadata an export of files carries along and writes the answers into the caller's
 * request. The boxes start ticked, and the request is touched only in accept(), so getOptions()
 * can hand back the same pointer or null.
 */
#include "importexport/fileexportdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "importexport/exportinfo.h"

FileExportDialog::FileExportDialog(QWidget* parent, ExportInfo* request) : QDialog(parent), request(request)
{
    setWindowTitle(tr("Export Options"));
    relationships = new QCheckBox(tr("Tag relationships"), this);
    groups = new QCheckBox(tr("Tag groups"), this);
    descriptions = new QCheckBox(tr("File descriptions"), this);
    for (QCheckBox* box : {relationships, groups, descriptions})
        box->setChecked(true);
    // Groups go with relationships: without them there are no groups either.
    connect(relationships, &QCheckBox::toggled, this, [this](bool on) {
        // A disabled box still reports its tick, and accept() reads just the tick, so the tick has
        // to be cleared too. Turning relationships back on ticks groups again, even if the user
        // had cleared it before.
        groups->setEnabled(on);
        groups->setChecked(on);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &FileExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &FileExportDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(relationships);
    layout->addWidget(groups);
    layout->addWidget(descriptions);
    layout->addWidget(buttons);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Ok)->setFocus();
}

ExportInfo* FileExportDialog::getOptions(QWidget* parent, ExportInfo* request, Database*)
{
    FileExportDialog dialog(parent, request);
    return dialog.exec() == QDialog::Accepted ? request : nullptr;
}

void FileExportDialog::accept()
{
    request->descriptions = descriptions->isChecked();
    request->tagRelationships = relationships->isChecked();
    request->tagGroups = groups->isChecked();
    // This has no box of its own: an accepted export of files takes their tags along.
    request->addFileTags = true;
    QDialog::accept();
}

void FileExportDialog::reject()
{
    QDialog::reject();
}
