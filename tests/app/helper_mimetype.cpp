// Prints the file type that the desktop's MIME database gives each path of the command line,
// one name per line, so that a test can ask under a MIME database of its own choosing
// (XDG_DATA_DIRS is read when the database is first used).
#include <QCoreApplication>
#include <QMimeDatabase>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QMimeDatabase types;
    for (const QString& path : app.arguments().mid(1))
        std::printf("%s\n", qPrintable(types.mimeTypeForFile(path).name()));
    return 0;
}
