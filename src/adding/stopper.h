#pragma once

// Asked by long loops, once per unit of work, whether the running operation is to stop.
// Never deleted through a Stopper pointer: it is a base of an object owned elsewhere or a
// local object.
class Stopper
{
public:
    virtual bool getStopFlag() = 0;

protected:
    ~Stopper() = default;
};

// A Stopper that never asks to stop, for work that cannot be interrupted.
class UnStoppable : public Stopper
{
public:
    bool getStopFlag() override { return false; }
};

// How the file-adding worker ends a stopped operation.
enum StopType {
    KeepProgress = 1,    // roll back to the last "s1", commit the rest
    DiscardProgress = 2  // roll back the whole operation
};
