/*
 * Keeps the edit mode flag and the last focused view; setting the mode it already has emits
 * nothing, so listeners hear real changes only.
 */
#include "files/interactionstate.h"

#include <QAbstractItemView>

InteractionState::InteractionState(QObject* parent) : QObject(parent) {}

QAbstractItemView* InteractionState::lastFocusedView() const
{
    return lastFocused;
}

void InteractionState::setLastFocusedView(QAbstractItemView* view)
{
    lastFocused = view;
}

void InteractionState::setEditModeActive(bool active)
{
    if (editMode == active)
        return;
    editMode = active;
    emit editModeChanged(active);
}
