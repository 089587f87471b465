#pragma once

// What the program around the database layer does when every listed Database instance moves
// to another database (Database::openAll): before, it stops and waits for every thread that
// reads the old one; after a successful switch, it brings its per-database state (title,
// tree) up to date. The layer that switches hands one in; none means nothing to do.
class DatabaseSwitchObserver
{
public:
    virtual ~DatabaseSwitchObserver() = default;
    virtual void beforeSwitch() = 0;
    virtual void afterSwitch() = 0;
};
