/*
 * Starts a copy drag of the previewed file once the mouse has moved far enough with the left
 * button down. The press stores the start point that the move handler measures from, and the file
 * id is read through the pointer when the drag begins.
 */
#include "files/filepreview.h"
#include "files/fileslog.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

#include "database/database.h"

FilePreview::FilePreview(const id* shown, QWidget* parent) : QLabel(parent), shownId(shown)
{
    // With the Ignored policy the picture's size does not keep the window from being made smaller.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setAlignment(Qt::AlignCenter);
}

QByteArray FilePreview::dragPayload(id file)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << quint64(file);
    return bytes;
}

void FilePreview::mousePressEvent(QMouseEvent* event)
{
    dragStart = event->pos();
    QLabel::mousePressEvent(event);
}

void FilePreview::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->pos() - dragStart).manhattanLength() < QApplication::startDragDistance()) {
        QLabel::mouseMoveEvent(event);
        return;
    }
    if (!sharedDatabase || sharedDatabase->readOnly || !shownId || *shownId == 0)
        return;
    qCDebug(lcFiles) << "Dragging previewed file" << *shownId;
    auto* mime = new QMimeData;
    mime->setData(QStringLiteral("tovik/fileID-list"), dragPayload(*shownId));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction);
}
