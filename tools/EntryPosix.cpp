#include "tools/Entry.h"

namespace korvo::entry::system {

// The bytes as the shell gave them: a name is the system's bytes, UTF-8 or not.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; argv && i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}

void SetUpStreams() {}

bool OwnsConsole() {
    return false;
}

void WaitForEnter() {}

} // namespace korvo::entry::system
