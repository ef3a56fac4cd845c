// korvo-image as a function: the whole command line, from the words of argv to the exit status,
// so that the program's main and the command-line fuzzer run the same code.
#pragma once

#include <iosfwd>

namespace imagetool {

// Runs the command that argv names (argv[0] is the program's name and is skipped) and returns
// the exit status (ExitStatus in Commands.h). Reports go to out, the one line about a failure
// to err. Never exits and never throws. Paths in argv are used as given: they may name any
// file that the process may read or write.
int Main(int argc, const char* const argv[], std::ostream& out, std::ostream& err);

} // namespace imagetool
