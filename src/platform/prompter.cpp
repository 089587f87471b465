/*
 * Runs each message box and the save dialog modally from the stack, so a call returns once the
 * user has answered. askOkCancelWarning() goes through Prompter::instance(), so an installed
 * replacement answers it too.
 */
#include "platform/prompter.h"

#include <QAbstractButton>
#include <QPushButton>

#include "platform/namelistingfiledialog.h"

Prompter::~Prompter() = default;

QMessageBox::StandardButton Prompter::message(QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton, QWidget* parent)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Without this, Qt may detect markup in the text and render a file or tag name containing tags
    // as rich text.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int Prompter::choice(QMessageBox::Icon icon, const QString& title, const QString& text,
                     const QStringList& buttonTexts, int defaultIndex, QWidget* parent)
{
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < buttonTexts.size(); ++i) {
        QPushButton* b = box.addButton(buttonTexts.at(i), QMessageBox::ActionRole);
        buttons << b;
        // An index outside the list, such as -1, matches no button and leaves the default to Qt.
        if (i == defaultIndex)
            box.setDefaultButton(b);
    }
    box.exec();
    // The list has the order of buttonTexts, so a position in it is the caller's index; a null
    // clicked button is not found and gives -1.
    return buttons.indexOf(box.clickedButton());
}

QString Prompter::saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)
{
    return NameListingFileDialog::getSaveFileName(parent, caption, folder, filter, QFileDialog::DontConfirmOverwrite);
}

QMessageBox::StandardButton askOkCancelWarning(const QString& text)
{
    const QMessageBox::StandardButton answer = Prompter::instance()->message(
        QMessageBox::Warning, QString(), text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
    // Whatever else an installed Prompter returns, say No, becomes Cancel, so only an explicit Ok
    // confirms.
    return answer == QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Cancel;
}
