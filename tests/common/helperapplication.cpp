/*
 * Silences Qt's messages and prepares the test environment in the temporary folder during member
 * initialisation, before the application object is built, then sets its names.
 */
#include "helperapplication.h"

#include "testmain.h"

namespace {
bool prepare(const QString& home)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    tovikPrepareTestEnvironment(home);
    return true;
}
} // namespace

HelperApplication::HelperApplication(int& argc, char** argv) : prepared(prepare(home.path())), app(argc, argv)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
}
