#pragma once

#include <QObject>
#include <functional>

// Runs a piece of work at most once per turn of the event loop, however often it is asked
// for. The first request of a turn runs the work at once; the requests after it in the same
// turn are folded into one run at the start of the next turn. A change of many rows that
// sends a signal per run of rows thus costs what one or two changes cost.
class TurnThrottle : public QObject
{
    Q_OBJECT
public:
    explicit TurnThrottle(std::function<void()> work, QObject* parent = nullptr);

    void request();

private:
    void run();
    void nextTurn();

    std::function<void()> work;
    bool spentThisTurn = false;
    bool waiting = false;
};
