#pragma once

#include <QString>

// The application style sheet, applied at start-up.
inline const QString styleSheetResource = QStringLiteral(":/misc/styleSheet.txt");
