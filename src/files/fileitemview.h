#pragma once

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>

#include "database/database.h"
#include "files/fileslog.h"
#include "files/fileviewsupport.h"
#include "files/interactionstate.h"

// What the thumbnail view and the list view do alike with the mouse, the keys, drags, drops
// and the focus, and the context menu "File Operations" they build. View is the view itself:
// it declares the signals that the menu's shared entries emit (locateMissingFiles(),
// openFileTagTree(), extract(), propertiesOpened()); Base is the Qt view it is built on.
template <class View, class Base>
class FileItemView : public Base
{
public:
    // The base's edit(index) stays reachable beside the override below.
    using Base::edit;

    // The window's interaction state, which the view tells when it gets the focus.
    void setInteractionState(InteractionState* state) { interaction = state; }

    // The context menu for the current selection (null when empty); the caller owns it.
    QMenu* buildContextMenu()
    {
        View* view = static_cast<View*>(this);
        FileViewSupport::MenuEffects effects;
        // Counted from the selection's ranges: no index is made for each of many rows.
        const FileViewSupport::SelectionCount selection = FileViewSupport::countSelection(this);
        effects.locateMissing = [view] { emit view->locateMissingFiles(); };
        effects.browsingTreeTags = [view] { emit view->openFileTagTree(); };
        effects.extract = [view] { emit view->extract(); };
        effects.properties = [view](id file) {
            if (QWidget* dialog = FileViewSupport::showProperties(file))
                emit view->propertiesOpened(dialog);
        };
        addOwnMenuEffects(&effects, selection.firstCell, selection.cells);
        return FileViewSupport::contextMenu(this, selection, effects);
    }

protected:
    // Where the two views differ in what they share.
    struct Manner {
        // What a drag of the selected files offers.
        Qt::DropAction dragAction;
        // After a press off an item, a move is the base view's (the rubber band); otherwise
        // moving the mouse never extends the selection.
        bool baseMovesOffItems;
        // A drop of tags off a file is refused.
        bool tagsOnlyOverFile;
    };

    FileItemView(QWidget* parent, const Manner& manner) : Base(parent), manner(manner) {}

    // The menu entries that the view sets itself: opening, showing in the file browser,
    // exporting and the related files (first: the view's first selected index; cells: how
    // many indexes the view has selected).
    virtual void addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndex& first, int cells) = 0;
    // Tags dropped on a file were linked to it.
    virtual void tagsLinked() {}

    void mousePressEvent(QMouseEvent* event) override
    {
        FileViewSupport::notePress(this, event, &dragStartPosition, &pressedOnItem);
        Base::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!pressedOnItem && manner.baseMovesOffItems) {
            Base::mouseMoveEvent(event);
            return;
        }
        FileViewSupport::dragIfMoved(this, event, dragStartPosition, pressedOnItem, manner.dragAction);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!FileViewSupport::handleDeleteKeys(this, event))
            Base::keyPressEvent(event);
    }

    // F2 on a file of a read-only database: told, as Delete tells it, rather than nothing.
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger, QEvent* event) override
    {
        if (index.isValid() && trigger == QAbstractItemView::EditKeyPressed && (this->editTriggers() & trigger)
            && (!sharedDatabase || sharedDatabase->readOnly)) {
            Database::showReadOnlyWarning();
            return false;
        }
        return Base::edit(index, trigger, event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        if (interaction)
            interaction->setLastFocusedView(this);
        Base::focusInEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QMenu* menu = buildContextMenu();
        if (!menu)
            return;
        menu->exec(event->globalPos());
        menu->deleteLater();
    }

    void dragEnterEvent(QDragEnterEvent* event) override
    {
        qCDebug(lcFiles).nospace() << this->metaObject()->className() << "::dragEnterEvent()...";
        FileViewSupport::dragEnter(this, event);
    }

    void dragMoveEvent(QDragMoveEvent* event) override { FileViewSupport::dragMove(this, event); }

    void dropEvent(QDropEvent* event) override
    {
        qCDebug(lcFiles).nospace() << this->metaObject()->className() << "::dropEvent()...";
        if (FileViewSupport::drop(this, event, manner.tagsOnlyOverFile))
            tagsLinked();
    }

private:
    const Manner manner;
    QPointer<InteractionState> interaction;
    QPoint dragStartPosition;
    bool pressedOnItem = false;
};
