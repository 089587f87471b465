/*
 * Grabs the primary screen and writes it to a picture file.
 */
#include "screengrab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

bool saveScreen(const QString& path)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->grabWindow(0).save(path);
}
