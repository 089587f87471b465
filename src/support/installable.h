#pragma once

#include <atomic>

// A process-wide service that the program (or a test) installs from above: the class that
// derives from Installable<itself> gets instance() and setInstance(). Until one is installed,
// instance() answers with the default one, a T of its own; a class whose default is another
// (an abstract class, say) declares a private `static T* defaultInstance()` of its own and
// befriends Installable<T>. An installed instance is not owned: whoever installs it keeps it
// alive while it is current. Any thread may ask for the current one.
template <class T>
class Installable
{
public:
    // The current instance; never null.
    static T* instance()
    {
        T* installed = current.load();
        return installed ? installed : T::defaultInstance();
    }

    // Makes next current (not owned) and returns the previous one (the default when none
    // was installed), so that a caller can put it back; null restores the default.
    static T* setInstance(T* next)
    {
        T* previous = current.exchange(next);
        return previous ? previous : T::defaultInstance();
    }

protected:
    Installable() = default;
    ~Installable() = default;

    // The default instance: one T, made when first asked for.
    static T* defaultInstance()
    {
        static T fallback;
        return &fallback;
    }

private:
    inline static std::atomic<T*> current{nullptr};
};
