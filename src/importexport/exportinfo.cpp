#include "importexport/exportinfo.h"

QString ExportInfo::extension(ExportType type)
{
    switch (type) {
    case ShellDatabase:
        return QStringLiteral(".tsh");
    case CsvFile:
        return QStringLiteral(".csv");
    case FullDatabase:
        break;
    }
    return QStringLiteral(".tov");
}
