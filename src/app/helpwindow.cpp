/*
 * Shows one built-in page in a window of its own. The mode number picks a table row, from which
 * the constructor takes title, page and saved geometry, and the destructor the key to save the
 * geometry under. An unknown mode gives an empty window that saves nothing.
 */
#include "app/helpwindow.h"
#include "resources/tovikresources.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTextBrowser>
#include <QTextStream>

namespace {

struct ModeInfo {
    // Kept untranslated, since the table is static; the constructor translates it when a window
    // opens.
    const char* title;
    const char* resource;
    const char* geometryKey;
    bool html;
};

const ModeInfo* infoOf(int mode)
{
    static const ModeInfo modes[] = {
        {QT_TRANSLATE_NOOP("HelpWindow", "Manual"), ":help/HelpFile.html", "ManualWindow/geometry", true},
        {QT_TRANSLATE_NOOP("HelpWindow", "License"), ":misc/TovikEULA.txt", "LicenseWindow/geometry", false},
        {QT_TRANSLATE_NOOP("HelpWindow", "Quick Start Guide"), ":help/QuickStartGuide.htm", "QSGuideWindow/geometry",
         true},
    };
    // The mode is the position in the table, so the order of rows matters. With three rows, 0 to 2
    // are valid, while -1 and 3 give null, which callers must check.
    if (mode < 0 || mode >= int(sizeof modes / sizeof modes[0]))
        return nullptr;
    return &modes[mode];
}

} // namespace

HelpWindow::HelpWindow(int mode) : QMainWindow(nullptr), windowMode(mode)
{
    initTovikResources();
    // Closing deletes the window and so runs the destructor that saves the geometry; create it
    // with new.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(660, 635);
    textBrowser = new QTextBrowser(this);
    // Links of the pages lead to other pages of the program's own resources only.
    textBrowser->setOpenExternalLinks(false);
    const ModeInfo* info = infoOf(mode);
    if (info) {
        setWindowTitle(QCoreApplication::translate("HelpWindow", info->title));
        const QByteArray geometry = QSettings().value(QLatin1String(info->geometryKey)).toByteArray();
        if (!geometry.isEmpty())
            restoreGeometry(geometry);
        // A page that cannot be read leaves the window empty.
        QFile page(QLatin1String(info->resource));
        if (page.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QTextStream stream(&page);
            // Must precede readAll(), or the text would be decoded with the system's codec.
            stream.setCodec("UTF-8");
            const QString text = stream.readAll();
            if (info->html) {
                // Set before the page, so that its relative links and images are found under this
                // folder.
                textBrowser->setSearchPaths({QStringLiteral(":/help")});
                textBrowser->setHtml(text);
            } else {
                textBrowser->setText(text);
            }
        }
    }
    setCentralWidget(textBrowser);
}

HelpWindow::~HelpWindow()
{
    if (const ModeInfo* info = infoOf(windowMode))
        QSettings().setValue(QLatin1String(info->geometryKey), saveGeometry());
}

QString HelpWindow::resourceOf(int mode)
{
    const ModeInfo* info = infoOf(mode);
    return info ? QLatin1String(info->resource) : QString();
}

QString HelpWindow::geometryKeyOf(int mode)
{
    const ModeInfo* info = infoOf(mode);
    return info ? QLatin1String(info->geometryKey) : QString();
}
