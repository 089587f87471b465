/*
 * Shows short notices in one reused box that a timer hides, and passes lasting warnings to the
 * prompter. A notice that comes while the box is visible is dropped, not queued.
 */
#include "app/popupmessager.h"

#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "platform/prompter.h"

// The box is made without a parent, so the destructor has to delete it.
PopupMessager::PopupMessager(QObject* parent) : QObject(parent), box(new QMessageBox())
{
    box->setWindowFlags(Qt::Dialog | Qt::WindowContextHelpButtonHint | Qt::WindowStaysOnTopHint);
    box->setStandardButtons(QMessageBox::NoButton);
    box->setWindowModality(Qt::NonModal);
    // Names and texts from elsewhere are shown as text, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->installEventFilter(this);
}

bool PopupMessager::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == box && event->type() == QEvent::Close) {
        box->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

PopupMessager::~PopupMessager()
{
    if (box->isVisible())
        box->close();
    delete box;
}

void PopupMessager::showTempWarning(QString title, QString text)
{
    if (box->isVisible())
        return;
    box->setWindowTitle(title);
    box->setText(text);
    box->show();
    box->raise();
    // A notice closed by hand leaves its timer running. Closed at 0.5 s and followed by another at
    // 1 s, it would hide the new one at 2 s, halfway through its time.
    delete noticeTimer;
    QTimer* timer = new QTimer(this);
    timer->setSingleShot(true);
    QMessageBox* shown = box;
    connect(timer, &QTimer::timeout, this, [shown, timer] {
        shown->hide();
        timer->deleteLater();
    });
    noticeTimer = timer;
    timer->start(noticeMs);
}

void PopupMessager::showWarning(QString title, QString text)
{
    Prompter::instance()->warning(title, text);
}

void PopupMessager::showBrowsingTreeDuplicated()
{
    Prompter::instance()->warning(tr("Tag already exists"), tr("There is already a tag with this name."));
}
