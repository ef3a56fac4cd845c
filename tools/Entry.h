// The entry of every command-line program: its arguments as UTF-8 text on every system, the
// standard streams set up for that text, and no exception ever leaving the program. Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvo::entry {

// The exit status of a program stopped by an error it did not foresee (an exception that nothing
// handled, on any thread): sysexits' EX_SOFTWARE, which no other outcome of the programs uses, so
// that no script takes it for success or for a module left alone.
constexpr int kExitUnforeseen = 70;

// Runs body with the program's arguments (its own path left out) and returns body's exit status.
// On Windows the arguments come from the wide command line and the standard streams write UTF-16
// to a console and UTF-8 bytes elsewhere; a program given no arguments that owns its console (a
// double click started it) is run with --help and waits for Enter before its window closes. An
// exception that leaves body, or ends any thread, is told in one line on standard error
// ("<program>: stopped on an unforeseen error: ...") and ends the program with kExitUnforeseen.
int Run(const char* program, int argc, char** argv,
        const std::function<int(const std::vector<std::string>&)>& body);

// The system's half of Run (EntryPosix.cpp, EntryWin32.cpp).
namespace system {
std::vector<std::string> Arguments(int argc, char** argv);
void SetUpStreams();
// Whether the console is the program's alone, and a person reads it (a double click started it).
bool OwnsConsole();
void WaitForEnter();
} // namespace system

} // namespace korvo::entry
