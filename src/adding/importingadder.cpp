/*
 * One shared factory slot links the two calls: setFactory() overwrites it, create() calls it.
 */
#include "adding/importingadder.h"

namespace {
ImportingAdder::Factory& factoryHolder()
{
    // Constructed on first use, so setFactory() works even during static initialisation.
    static ImportingAdder::Factory factory;
    return factory;
}
} // namespace

void ImportingAdder::setFactory(const Factory& factory)
{
    factoryHolder() = factory;
}

ImportingAdder* ImportingAdder::create(Database* database, Stopper* stopper)
{
    const Factory& factory = factoryHolder();
    // Calling an empty std::function would throw std::bad_function_call.
    return factory ? factory(database, stopper) : nullptr;
}
