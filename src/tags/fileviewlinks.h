#pragma once

class TitleWidget;

// Gives the contents model what its file operations need of the tag side and the browsing
// tree: the tag of the open node, the drop of files on the open node or under the title
// bar's requirements, the dialog of file tags and the opening of tags.
class FileViewLinks
{
public:
    // title is the title bar whose requirements dropped files get (may be null).
    static void install(TitleWidget* title);
    static void uninstall();
};
