#pragma once

#include <QString>

// The program's version, written into new databases and compared at start-up.
inline const QString programVersion = QStringLiteral("4.0.0");
// The version of the database schema that this program writes.
inline const QString schemeVersion = QStringLiteral("3.2.0");
