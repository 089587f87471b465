#pragma once

#include <QObject>

class MainWindow;
class WindowDialogs;

// The commands of the main window on files: adding chosen or dropped files, extracting,
// locating missing files, linking tags to the selected files, the browsing tree's tags on
// them, and imports of other databases. They work on the window's views and ask through
// its dialogs.
class FileCommands : public QObject
{
    Q_OBJECT
public:
    FileCommands(MainWindow* window, WindowDialogs* dialogs);

public slots:
    void addFiles();
    // System files dropped on a file view ("text/uri-list" bytes): added to the open node, or
    // given the tags the title bar requires when no node is open.
    void addFilesUnderCurrent(const QByteArray& uriList);
    void extractFiles();
    void locateMissingFiles();
    // Links the tags selected in the tag list to the files selected in the file view shown.
    void linkTagsToFiles();
    // Links and unlinks the tags of the browsing tree's nodes to and from the selected files.
    void showTags();
    void importDatabase();
    void importShell();

private:
    void runImport(bool shell);

    MainWindow* window;
    WindowDialogs* dialogs;
};
