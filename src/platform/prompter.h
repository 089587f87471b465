#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "support/installable.h"

// Every modal question or notice of the program goes through the current Prompter, so that
// tests can answer and count them. The default one shows real message boxes and dialogs; tests install
// another with setInstance() (from Installable).
class Prompter : public Installable<Prompter>
{
public:
    virtual ~Prompter();

    // A message box with standard buttons; returns the button pressed.
    virtual QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                                QWidget* parent = nullptr);
    // A message box with buttons of the given texts, in order; returns the index of the
    // button pressed, or -1 when the box was closed otherwise.
    virtual int choice(QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QStringList& buttonTexts, int defaultIndex = 0, QWidget* parent = nullptr);

    // A dialog that asks where to save a file (caption, starting folder, name filter);
    // the chosen path, empty when cancelled. It asks nothing about a file that is there:
    // the caller may still change the name (an ending), and asks about the file it writes.
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter);

    // Shorthands.
    QMessageBox::StandardButton critical(const QString& title, const QString& text, QWidget* parent = nullptr)
    {
        return message(QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton, parent);
    }
    QMessageBox::StandardButton warning(const QString& title, const QString& text, QWidget* parent = nullptr)
    {
        return message(QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton, parent);
    }
    QMessageBox::StandardButton information(const QString& title, const QString& text, QWidget* parent = nullptr)
    {
        return message(QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton, parent);
    }
};

// The shared modal warning with Ok and Cancel (delete confirmations): returns the button
// that closed it; Escape and the close button count as Cancel. GUI thread only.
QMessageBox::StandardButton askOkCancelWarning(const QString& text);
