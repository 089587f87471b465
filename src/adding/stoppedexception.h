#pragma once

// Thrown by value by a loop whose Stopper asked to stop; caught by reference by the owner of
// the operation. A stop is no error, so it carries no message.
class stoppedException
{
};
