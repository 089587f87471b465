// Opens a file as the adding code does and prints the outcome: "opened" or "not opened: <why>".
//
//   helper_openfile <path>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "adding/regularfile.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QFile file;
    QString why;
    const RegularFile::Result result = RegularFile::open(file, QString::fromLocal8Bit(argv[1]), nullptr, &why);
    const QByteArray line = result == RegularFile::Opened      ? QByteArray("opened")
                            : result == RegularFile::NotRegular ? QByteArray("not regular")
                                                                : "not opened: " + why.toUtf8();
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    return 0;
}
