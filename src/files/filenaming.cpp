#include "files/filenaming.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "platform/prompter.h"

QString FileNaming::uniqueFileName(const QString& name, const QDir& folder)
{
    auto taken = [&folder](const QString& candidate) {
        const QString path = folder.absoluteFilePath(candidate);
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    };
    if (!taken(name))
        return name;
    const int dot = name.indexOf(QLatin1Char('.'));
    const QString head = dot < 0 ? name : name.left(dot);
    const QString tail = dot < 0 ? QString() : name.mid(dot);
    for (int n = 1;; ++n) {
        const QString candidate = head + QLatin1Char('_') + QString::number(n) + tail;
        if (!taken(candidate))
            return candidate;
    }
}

int FileNaming::askUserIfUserNewName(const QString& folder, const QString& name, const QString& newName, int kind)
{
    const char* context = "FileNaming";
    const QString text =
        kind == RenameKind
            ? QCoreApplication::translate(context, "There is already a file named %1 in folder %2. Do you instead want "
                                                   "to rename the file to %3?")
                  .arg(name, folder, newName)
            : QCoreApplication::translate(context, "There is already a file named %1 in folder %2. Do you want to "
                                                   "replace it, or use the name %3?")
                  .arg(name, folder, newName);
    const QStringList buttons = {QCoreApplication::translate(context, "Use New Name"),
                                 QCoreApplication::translate(context, "Replace"),
                                 QCoreApplication::translate(context, "Cancel")};
    switch (Prompter::instance()->choice(QMessageBox::Question, QCoreApplication::translate(context, "File Extraction"),
                                         text, buttons, 0)) {
    case 0:
        return UseNewName;
    case 1:
        return Replace;
    default:
        return Cancel;
    }
}
