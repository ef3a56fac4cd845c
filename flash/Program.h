// korvo-flash as a library: a run of a parsed command line against the console it is given, and
// the program's entry around it. Main thread (after platform::InitMainThread).
#pragma once

#include "flash/CommandLine.h"
#include "flash/Report.h"

#include <functional>
#include <ostream>

namespace korvo::flash {

struct TConsole {
    std::ostream& Out; // reports, JSON Lines
    std::ostream& Err; // errors and the --ask questions
    // Out is a terminal: progress is redrawn in place.
    bool Terminal = false;
    // The terminal's size now; nothing or 0 columns: 80 columns.
    std::function<TTerminalSize()> Size;
    // Where --ask reads its answers, a line each; -1: every answer is No. On Windows only
    // standard input (0) answers, through the console's reader (flash/Console.h).
    int AnswerFd = -1;
    // Becomes readable when the run is to stop (a signal handler writes to it); -1: none. Not
    // used on Windows, where the console's control handler raises the stop.
    int StopFd = -1;
};

// Reads the port lists, checks the ports, loads the image and runs every port's job to its end.
// Returns the exit status (kExit...).
int Run(const TOptions& options, const TConsole& console);

// The program: parses argv, prints the help or the error, makes Ctrl-C (and SIGTERM, or the
// console window closing) stop the run, and runs it on the standard streams.
int Main(int argc, const char* const* argv);

} // namespace korvo::flash
