#include "files/turnthrottle.h"

TurnThrottle::TurnThrottle(std::function<void()> work, QObject* parent) : QObject(parent), work(std::move(work)) {}

void TurnThrottle::request()
{
    if (spentThisTurn) {
        waiting = true;
        return;
    }
    run();
}

void TurnThrottle::run()
{
    spentThisTurn = true;
    // Posted: it is delivered once the events of this turn are handled.
    QMetaObject::invokeMethod(this, &TurnThrottle::nextTurn, Qt::QueuedConnection);
    work();
}

void TurnThrottle::nextTurn()
{
    spentThisTurn = false;
    if (waiting) {
        waiting = false;
        run();
    }
}
