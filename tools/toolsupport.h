#pragma once

#include <QModelIndex>
#include <QString>

class MainWindow;
class QAbstractItemModel;
class QAction;
class QSize;
class QWidget;

// What the tools that work a main window share: starting the application and the window as
// the program does, and finding the window's actions, tool buttons and rows.
namespace ToolSupport {

// Names the application as the program does, so that settings and folders are the program's.
// Call after the QApplication exists (Startup::registerEarlyMetaTypes() comes before it).
void nameApplication();

// Opens the database the window starts with (none for an empty path), as start-up does.
void openStartDatabase(const QString& path);

// Makes the window ready as start-up does and shows it at the given size, with the External
// Files dock hidden as on a first run.
void showMainWindow(MainWindow& window, const QSize& size);

// Ends the background checks before the window goes.
void endSession();

// The first action of the window with the given text; null when there is none.
QAction* actionNamed(QWidget* window, const QString& text);

// The tool button of the window's action with the given text; null when there is none.
QWidget* buttonOf(QWidget* window, const QString& text);

// The first row of a model, searched depth first, whose text starts with the given one.
QModelIndex findRow(const QAbstractItemModel* model, const QString& text, int column = 0,
                    const QModelIndex& parent = QModelIndex());

} // namespace ToolSupport
