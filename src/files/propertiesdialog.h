#pragma once

#include <QDialog>

class File;
class QLabel;

// Shows the stored properties of one file as plain text, without blocking the main window.
// Made with new and shown by the caller; it deletes itself when closed. The record is read
// only while the dialog is built.
class PropertiesDialog : public QDialog
{
public:
    PropertiesDialog(File* file, QWidget* parent);

    // The text shown for a record.
    static QString propertiesText(const File* file);

private:
    QLabel* label;
};
