#pragma once

#include <QString>
#include <functional>

#include "browsing/folderlinkhost.h"

// The worker and dialogs of folder links as a test sets them: an answer not set counts the
// worker as ready, adds nothing, cancels the folder dialog and shows no paths.
struct ScriptedFolderLinks : FolderLinkHost {
    std::function<AdderState()> state;
    std::function<void(const QStringList& paths, const QModelIndex& index, const AddTarget& target, bool background)>
        add;
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)> folder;
    std::function<void(const QString& absolutePath, const QString& relativePath)> paths;
    // The add of a request has ended when add returns; false: when the test releases it.
    bool endsAtOnce = true;

    AdderState adderState() override { return state ? state() : AdderState::Ready; }
    void addLinkedFiles(const QStringList& files, const QModelIndex& index, const AddTarget& target,
                        bool background) override
    {
        if (add)
            add(files, index, target, background);
        if (endsAtOnce)
            inFlight->release(target.nodeId, files);
    }
    QString chooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override
    {
        return folder ? folder(parent, title, startFolder) : QString();
    }
    void showLinkPaths(const QString& absolutePath, const QString& relativePath) override
    {
        if (paths)
            paths(absolutePath, relativePath);
    }
};
