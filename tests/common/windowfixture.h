#pragma once

#include <QObject>
#include <QTemporaryDir>

#include "scripteddialogs.h"

class MainWindow;
class RecordingPrompter;

// A main window built as start-up builds it, with the shared database chosen beforehand
// (none for an empty path) and opened by the window's delayed set-up; waits until that
// set-up has run. Its dialogs answer as the test sets them.
struct Window {
    explicit Window(const QString& startPath = QString());
    ~Window();
    ScriptedDialogs dialogs;
    MainWindow* window = nullptr;
};

// The common frame of the window tests: isolated settings per test and a recording prompter.
class WindowTestCase : public QObject
{
    Q_OBJECT

protected:
    QTemporaryDir dir;
    RecordingPrompter* prompter = nullptr;

private slots:
    void initTestCase();
    void init();
    void cleanup();
};
