// Saves a picture of the whole screen of the display it runs on (used under Xvfb to take
// the screenshot of the main window).
//
//   tovik-grabscreen <picture.png>

#include <QGuiApplication>
#include <QTextStream>

#include "screengrab.h"

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: tovik-grabscreen <picture.png>\n";
        return 2;
    }
    return saveScreen(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
