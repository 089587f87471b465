#include "browsing/folderlinkhost.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "platform/namelistingfiledialog.h"

QString FolderLinkHost::askForFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    return NameListingFileDialog::getExistingDirectory(parent, title, startFolder,
                                                       QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

void FolderLinkHost::showPathsDialog(const QString& absolutePath, const QString& relativePath)
{
    QDialog dialog;
    dialog.setWindowTitle(QObject::tr("Auto Linking"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(&dialog);
    label->setTextFormat(Qt::PlainText); // paths are text, never markup
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(QObject::tr("Absolute path: %1\nRelative path: %2").arg(absolutePath, relativePath));
    layout->addWidget(label);
    auto* row = new QHBoxLayout();
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new QPushButton(QObject::tr("Ok"), &dialog);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
    dialog.exec();
}
