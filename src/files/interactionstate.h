#pragma once

#include <QObject>
#include <QPointer>

class QAbstractItemView;

// The window's interaction state that several views share: whether edit mode is on
// (names and descriptions of files and tags are then editable in place) and which item
// view last received the keyboard focus (the export commands act on it). The main window
// owns one; views are given it and follow its signal. GUI thread only.
class InteractionState : public QObject
{
    Q_OBJECT
public:
    explicit InteractionState(QObject* parent = nullptr);

    bool editModeActive() const { return editMode; }
    // Emits editModeChanged() when the mode changes.
    void setEditModeActive(bool active);

    // The item view that last received the focus; null when none has or it is gone.
    QAbstractItemView* lastFocusedView() const;
    void setLastFocusedView(QAbstractItemView* view);

signals:
    void editModeChanged(bool active);

private:
    bool editMode = false;
    QPointer<QAbstractItemView> lastFocused;
};
