/*
 * Filters events while a progress dialog is visible and swallows the user input that could start
 * something else. The decision is a chain of tests in which the first match settles the matter, so
 * their order counts. Nothing is stored about being open or closed: that is read from the dialog's
 * visibility for each event. Events that are not user input, such as painting, timers and close
 * requests, pass untouched.
 */
#include "app/operationgate.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QShortcut>

namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

// An action of a menu that may be chosen while the gate is closed: Exit, or one that only
// opens a submenu.
bool mayChoose(const QAction* action, const QAction* exit)
{
    // Null means that no entry is under the mouse or highlighted, so the event chooses nothing.
    return !action || action == exit || action->menu();
}

bool isMenuNavigation(int key)
{
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Alt:
        return true;
    default:
        return false;
    }
}

} // namespace

OperationGate::OperationGate(QWidget* progress, QAction* exit, QObject* parent)
    : QObject(parent), progress(progress), exitAction(exit)
{
}

bool OperationGate::isClosed() const
{
    // A deleted dialog leaves the pointer null, which counts as open.
    return progress && progress->isVisible();
}

bool OperationGate::holdsBack(QObject* receiver, QEvent* event) const
{
    if (!receiver || !event || !isUserInput(event->type()) || !isClosed())
        return false;
    // A question of the operation is open: Qt's own modality keeps the input to it.
    if (QApplication::activeModalWidget())
        return false;
    // Qt sends an action's shortcut to the action itself, not to a widget, so it is judged before
    // the test for widgets.
    if (auto* action = qobject_cast<QAction*>(receiver))
        return action != exitAction;
    if (qobject_cast<QShortcut*>(receiver))
        return true;
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (!widget)
        return false; // the windows themselves pass input on to their widgets
    QWidget* top = widget->window();
    if (top == progress)
        return false;
    if (qobject_cast<QMenuBar*>(widget))
        return false;
    // An open menu is a window of its own, so window() gives the menu and not the main window.
    if (auto* menu = qobject_cast<QMenu*>(top)) {
        switch (event->type()) {
        // A menu triggers its entry on release. The press falls to the default branch and passes.
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            const QPoint at = menu->mapFrom(widget, static_cast<QMouseEvent*>(event)->pos());
            return !mayChoose(menu->actionAt(at), exitAction);
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (isMenuNavigation(key))
                return false;
            const bool choosing = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
            // Other keys are held back too, since a letter can choose an entry by its mnemonic.
            return !choosing || !mayChoose(menu->activeAction(), exitAction);
        }
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
    return true;
}

bool OperationGate::eventFilter(QObject* watched, QEvent* event)
{
    if (holdsBack(watched, event)) {
        // Qt offers an ignored key or wheel event to the parent widget next; accepting it ends
        // that.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
