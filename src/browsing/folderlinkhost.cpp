/*
 * Keeps the per-node record of files being added and supplies the standard dialogs for folder
 * links. A path enters the record through hold() and leaves it through release(); one mutex guards
 * both, as the tree's thread and the worker's share the record.
 */
#include "browsing/folderlinkhost.h"

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

#include "platform/namelistingfiledialog.h"

QStringList FolderLinkHost::FilesInFlight::hold(id node, const QStringList& paths)
{
    QMutexLocker locker(&lock);
    QSet<QString>& ofNode = held[node];
    QStringList fresh;
    // Testing and inserting happen under one lock, so two threads cannot both get a path as new.
    // Repeats drop out too: with b held, the list a, b, a returns just a.
    for (const QString& path : paths) {
        if (ofNode.contains(path))
            continue;
        ofNode.insert(path);
        fresh << path;
    }
    return fresh;
}

void FolderLinkHost::FilesInFlight::release(id node, const QStringList& paths)
{
    QMutexLocker locker(&lock);
    auto ofNode = held.find(node);
    if (ofNode == held.end())
        return;
    for (const QString& path : paths)
        ofNode->remove(path);
    // A node's entry goes with its last path; unknown nodes and paths are ignored.
    if (ofNode->isEmpty())
        held.erase(ofNode);
}

bool FolderLinkHost::FilesInFlight::holds(id node, const QString& path) const
{
    QMutexLocker locker(&lock);
    return held.value(node).contains(path);
}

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
    // Both paths go into one arg() call, so a "%2" in the first is left alone.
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
