#include "resources/tovikresources.h"

#include <QtGlobal>

static void registerTovikResources()
{
    Q_INIT_RESOURCE(tovik);
}

void initTovikResources()
{
    static const bool done = (registerTovikResources(), true);
    Q_UNUSED(done)
}

namespace {
// Registered before main() runs, as the rest of the program expects.
struct RegisterAtStart {
    RegisterAtStart() { initTovikResources(); }
} registerAtStart;
} // namespace
