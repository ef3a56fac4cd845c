// What the run loop needs of the system's console, in the system's own terms: ConsolePosix.cpp
// (descriptors, signals, the terminal) and ConsoleWin32.cpp (a console control handler, a reader of
// standard input, the console's screen buffer). Main thread.
#pragma once

#include "flash/Program.h"

#include <optional>

namespace korvo::flash {

// What ended a WaitForConsole; both false when the time ran out or a hand-off came.
struct TWoken {
    bool Stop = false;   // the run is to stop
    bool Answer = false; // input for the open question has come, or its end
};

// Waits at most timeoutMs for the engines' hand-offs (platform::WaitWake), the stop request, or,
// when answers is true, input on the answer channel.
TWoken WaitForConsole(const TConsole& console, bool answers, int timeoutMs);
// Takes the stop request, so that the next wait does not end on it again.
void TakeStop(const TConsole& console);
// Reads what has come on the answer channel: the count of bytes read, 0 at its end, or -1 when
// nothing is there now.
int ReadAnswerBytes(const TConsole& console, char* bytes, int size);

// The program's console: the standard streams, answers from standard input, and the stop request
// raised by Ctrl-C (and by SIGTERM, or by the console window closing) instead of ending the
// program, so that every port is left in order. Nothing when the stop request cannot be set up.
std::optional<TConsole> StandardConsole();

} // namespace korvo::flash
