#include <QApplication>
#include <QMainWindow>

#include "app/prompterdatabasereporter.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PrompterDatabaseReporter::install();
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tovik"));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
