#pragma once

#include <QApplication>
#include <QtTest>

// Points HOME, the XDG folders and the settings store at a private temporary folder, so
// that no test touches the user's settings or another test's. Call before the
// application object exists.
void tovikPrepareTestEnvironment(const QString& home);

#define TOVIK_TEST_MAIN(TestObject)                                                   \
    int main(int argc, char** argv)                                                   \
    {                                                                                 \
        QTemporaryDir tovikTestHome;                                                  \
        tovikPrepareTestEnvironment(tovikTestHome.path());                            \
        QApplication app(argc, argv);                                                 \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                      \
        QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));   \
        QCoreApplication::setApplicationName(QStringLiteral("Tovik"));                \
        TestObject tc;                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                    \
        return QTest::qExec(&tc, argc, argv);                                         \
    }
