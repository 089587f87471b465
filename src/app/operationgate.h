#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QEvent;
class QWidget;

// While a long operation shows its progress dialog, the user's input reaches only that
// dialog, the questions the operation asks (modal boxes, which Qt keeps to themselves), and
// the window's ways out: its close request and Database > Exit. The progress dialog is not
// modal, because a modal window makes the window system drop the main window's close request
// and keeps its menus shut; this filter, installed on the application, holds back the rest of
// the input instead: clicks, keys, wheel, drops and context menus on the main window and on
// the other windows, and every action's shortcut but Exit's. The menu bar opens, and in its
// menus only Exit (and the opening of a submenu) can be chosen.
class OperationGate : public QObject
{
    Q_OBJECT
public:
    // progress: the dialog whose showing closes the gate; exit: the one action let through.
    OperationGate(QWidget* progress, QAction* exit, QObject* parent = nullptr);

    void setExitAction(QAction* exit) { exitAction = exit; }
    // Whether the input is held back now (the progress dialog is shown).
    bool isClosed() const;
    // Whether this event, sent to receiver now, is held back.
    bool holdsBack(QObject* receiver, QEvent* event) const;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> progress;
    QPointer<QAction> exitAction;
};
