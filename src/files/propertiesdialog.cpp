/*
 * Turns a file record into a block of plain text and shows it in a selectable label with an OK
 * button; the text is taken once in the constructor, so an open dialog keeps the values it started
 * with.
 */
#include "files/propertiesdialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "files/file.h"

QString PropertiesDialog::propertiesText(const File* file)
{
    QString absolutePath = file->data(File::AbsolutePathKind).toString();
    QString relativePath = file->data(File::RelativePathKind).toString();
    // With neither path stored, both lines show the translated word "internal"; if just one is
    // empty, its line stays blank.
    if (absolutePath.isEmpty() && relativePath.isEmpty())
        absolutePath = relativePath = QCoreApplication::translate("PropertiesDialog", "internal");
    const QString format = QStringLiteral("ddd dd MMM yyyy hh:mm:ss");
    // One pass: a value holding "%2" or the like stays as it is.
    return QCoreApplication::translate("PropertiesDialog",
                                       "Name: %1\nDescription: %2\nAdded: %3\nModified: %4\nSize: %5 bytes\n"
                                       "Absolute path: %6\nRelative path: %7\n")
        .arg(file->data(File::NameKind).toString(), file->data(File::DescriptionKind).toString(),
             file->data(File::AdditionDateKind).toDateTime().toString(format),
             file->data(File::ModificationDateKind).toDateTime().toString(format),
             QString::number(file->data(File::SizeKind).toULongLong()), absolutePath, relativePath);
}

PropertiesDialog::PropertiesDialog(File* file, QWidget* parent) : QDialog(parent), label(new QLabel(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QCoreApplication::translate("PropertiesDialog", "File Properties"));
    // Without this the label guesses the format, and a name or description that holds tags could
    // be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setText(propertiesText(file));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // OK closes the window, which triggers the deletion set by WA_DeleteOnClose.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(buttons);
}
