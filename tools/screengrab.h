#pragma once

#include <QString>

// Saves a picture of the whole screen of the display the program runs on (under Xvfb, the
// virtual screen with every window on it). False when there is no screen or the file
// cannot be written.
bool saveScreen(const QString& path);
