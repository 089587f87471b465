/*
 * Prepares, shows and searches the main window for programs that drive it from outside. The
 * application is named first, then the database is opened into sharedDatabase, and the window is
 * prepared and shown after that; endSession() stops the file checker at the close. Lookups go by
 * text and give null or an invalid index when nothing matches.
 */
#include "toolsupport.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QSize>
#include <QToolBar>

#include "app/mainwindow.h"
#include "app/startup.h"
#include "database/database.h"
#include "fileops/filemodificationchecker.h"

namespace ToolSupport {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovik.png")));
}

void openStartDatabase(const QString& path)
{
    if (path.isEmpty()) {
        sharedDatabase = new Database();
    } else {
        sharedDatabase = new Database(DBSpecifier(path));
        sharedDatabase->checkAfterOpen();
    }
    Startup::registerLateMetaTypes();
}

void showMainWindow(MainWindow& window, const QSize& size)
{
    Startup::prepareMainWindow(window);
    window.resize(size);
    window.show();
    if (QWidget* external = window.findChild<QWidget*>(QStringLiteral("externalFileDock")))
        external->hide();
}

void endSession()
{
    if (sharedFileModificationChecker)
        sharedFileModificationChecker->stopChecking();
}

QAction* actionNamed(QWidget* window, const QString& text)
{
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

QWidget* buttonOf(QWidget* window, const QString& text)
{
    QAction* action = actionNamed(window, text);
    if (!action)
        return nullptr;
    // Each tool bar is asked in turn, as widgetForAction() gives null for a bar that does not hold
    // the action.
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        if (QWidget* button = bar->widgetForAction(action))
            return button;
    return nullptr;
}

// Depth first: a row is tested before its children, and those before the next row. Text is read in
// the given column, but children are looked for under column 0.
QModelIndex findRow(const QAbstractItemModel* model, const QString& text, int column, const QModelIndex& parent)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, column, parent);
        if (index.data().toString().startsWith(text))
            return index;
        const QModelIndex inner = findRow(model, text, column, model->index(row, 0, parent));
        if (inner.isValid())
            return inner;
    }
    return QModelIndex();
}

} // namespace ToolSupport
