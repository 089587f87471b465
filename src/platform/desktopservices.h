#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "support/installable.h"

// What the program asks of the desktop: open a file with the application the system
// associates with it, and show a file selected in the system's file manager. Tests install a
// recording double with setInstance() (from Installable).
class DesktopServices : public Installable<DesktopServices>
{
public:
    virtual ~DesktopServices();

    // Opens the file with its associated application; false when that could not be asked.
    virtual bool openFile(const QString& path);
    // Shows the file selected in the file manager (the freedesktop file-manager interface);
    // when no file manager answers, opens the folder that holds the file instead, and when
    // nothing can open that either, tells the user. Returns at once; the answer comes later.
    virtual void showInFolder(const QString& path);

    // The program that sends the file manager's D-Bus call.
    static QString dbusSendProgram;
    // The arguments of that call for a file.
    static QStringList showItemsArguments(const QString& path);

protected:
    // Opens the folder with the application the system associates with folders; false when
    // nothing could be asked to.
    virtual bool openFolder(const QString& folder);

private:
    void showFolderOf(const QString& path);

    std::shared_ptr<char> lifetime = std::make_shared<char>();
};

// A double for tests: records every request and touches nothing.
class RecordingDesktopServices : public DesktopServices
{
public:
    bool openFile(const QString& path) override
    {
        openedFiles << path;
        return openResult;
    }
    void showInFolder(const QString& path) override { shownFiles << path; }

    QStringList openedFiles;
    QStringList shownFiles;
    bool openResult = true;
};
