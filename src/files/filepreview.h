#pragma once

#include <QLabel>
#include <QPoint>

#include "database/types.h"

// The label of the preview window that shows the picture. Dragging it carries the shown
// file as "tovik/fileID-list" data, so that it can be dropped on tags or nodes.
class FilePreview : public QLabel
{
public:
    // shownId points to the window's current file id.
    FilePreview(const id* shownId, QWidget* parent = nullptr);

    // The "tovik/fileID-list" bytes of one file id.
    static QByteArray dragPayload(id file);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint dragStart;
    const id* shownId;
};
