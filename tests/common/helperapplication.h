#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

// The frame of a helper process that a test starts: it logs nothing, keeps its settings in a
// private folder and carries the program's names, so that it never touches the user's
// settings. Make one first thing in main().
class HelperApplication
{
public:
    HelperApplication(int& argc, char** argv);

private:
    QTemporaryDir home;
    bool prepared;
    QCoreApplication app;
};
