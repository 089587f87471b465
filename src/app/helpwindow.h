#pragma once

#include <QMainWindow>

class QTextBrowser;

// A reading window for the quick start guide, the manual and the licence agreement. It has no
// parent, deletes itself when closed and keeps its geometry per kind of page.
class HelpWindow : public QMainWindow
{
public:
    enum Mode { Manual = 0, License = 1, QuickStartGuide = 2 };

    explicit HelpWindow(int mode);
    ~HelpWindow() override;

    int mode() const { return windowMode; }
    QTextBrowser* browser() const { return textBrowser; }

    // The resource and the settings key of a mode; empty for an unknown mode.
    static QString resourceOf(int mode);
    static QString geometryKeyOf(int mode);

private:
    int windowMode;
    QTextBrowser* textBrowser;
};
