// Opens a local database in a process of its own, with the settings of the test that starts
// it (the test's HOME), builds the tag group bar from the stored state and prints
// "tabs <text>|<text>|..." and "current <position>".

#include <QApplication>
#include <cstdio>

#include "database/database.h"
#include "tags/taggroupbar.h"
#include "testmain.h"

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    tovikPrepareTestEnvironment(qEnvironmentVariable("HOME"));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    if (argc < 2)
        return 2;
    sharedDatabase = new Database(DBSpecifier(QString::fromLocal8Bit(argv[1])));
    if (!sharedDatabase->isOpen())
        return 3;
    int result = 0;
    {
        TagGroupBar bar(nullptr, sharedDatabase);
        bar.loadTabs();
        QStringList texts;
        for (int i = 0; i < bar.count(); ++i)
            texts << bar.tabText(i);
        std::printf("tabs %s\ncurrent %d\n", texts.join(QLatin1Char('|')).toUtf8().constData(), bar.currentIndex());
        std::fflush(stdout);
    }
    delete sharedDatabase;
    return result;
}
