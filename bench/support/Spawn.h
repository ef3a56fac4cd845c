// Starting the programs that a benchmark measures, as separate processes, and reading what
// strace says of them.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// Starts args[0] with args, standard input from /dev/null and standard output (and standard
// error, when errorsToo) on outFd; throws when it cannot be started.
inline pid_t Spawn(const std::vector<std::string>& args, int outFd, bool errorsToo = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (errorsToo)
        posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + args[0]);
    return pid;
}

// A simulated module: korvo-sim started with args; its first line of output is its device's
// path.
struct TModuleProcess {
    pid_t Pid = -1;
    std::string Path;
};

inline TModuleProcess StartModule(const std::vector<std::string>& args, bool errorsToo = false) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    TModuleProcess module;
    module.Pid = Spawn(args, out[1], errorsToo);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        module.Path += c;
    close(out[0]);
    if (module.Path.empty())
        throw std::runtime_error("korvo-sim gave no device");
    return module;
}

// The total of strace -c's summary: the count of calls on its last line, after the share of
// time, the seconds and the microseconds per call.
inline long StraceCalls(const std::string& summary) {
    std::ifstream in(summary);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    std::istringstream words(last);
    std::string percent, seconds, perCall;
    long calls = 0;
    words >> percent >> seconds >> perCall >> calls;
    return calls;
}

} // namespace bench
