// The command line of korvo-sim.
#pragma once

#include "sim/ModuleSim.h"

#include <string>
#include <vector>

namespace sim {

enum class ParseResult { Run, Help, Error };

// Fills options from the arguments (without the program's name); on Error, error holds one line.
ParseResult ParseCommandLine(const std::vector<std::string>& args, Options& options,
                             std::string& error);

extern const char* const kUsage;

} // namespace sim
