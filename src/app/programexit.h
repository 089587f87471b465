#pragma once

// The end of the program that the user asks for (Database > Exit, or closing the main
// window), whatever runs at that moment: the window's first open, which runs before the
// program's event loop when the splash screen waits for the window to be shown, a message
// box or another loop nested in the event loop, or an open still under way. Once asked, every
// top-level window is closed, every running event loop ends, and the program's event loop
// does not start; the caller of run() then ends the program as usual (the main window's
// destructor stops its threads).
//
// Only the program itself (main, or a test's helper program that starts the window as main
// does) installs it; a window made by a test in its own process leaves the test running.
class ProgramExit
{
public:
    // The program ends when asked from now on.
    static void install();
    // Asks for the end (nothing when not installed, or asked before).
    static void ask();
    static bool asked();
    // Runs the application's event loop unless the end was asked before it; its result, 0
    // when it did not run.
    static int run();
};
