// korvo-flash updating 1, 4 and 8 modules at once with the built-in image, each module a korvo-sim
// process of its own in real timing (a module running firmware 1.20, so the run goes through the
// loader, the whole programming and the check of the version after the restart). Prints, for
// each count, the wall time, its ratio to one module's wall time, and korvo-flash's processor
// time per module as a share of one core over the run. The goals: 8 modules within 1.05 times
// one module's time, and at most 1 % of a core per module.
//
// usage: bench_flash [COUNT...]   (default: 1 4 8)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr double kWallGoal = 1.05;
constexpr double kCpuGoalPercent = 1.0;

pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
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

// A korvo-sim process; its first line of output is its device's path.
struct Module {
    pid_t Pid = -1;
    std::string Path;
};

Module StartModule() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    Module module;
    module.Pid = Spawn({KORVO_SIM_PATH, "--timing", "real", "--version", "1.20"}, out[1]);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        module.Path += c;
    close(out[0]);
    if (module.Path.empty())
        throw std::runtime_error("korvo-sim gave no device");
    return module;
}

void StopModule(const Module& module) {
    kill(module.Pid, SIGTERM);
    waitpid(module.Pid, nullptr, 0);
}

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

struct Figures {
    double WallSeconds = 0;
    double CpuSeconds = 0;
    int ExitStatus = -1;
};

Figures Run(int count) {
    std::vector<Module> modules;
    for (int i = 0; i < count; ++i)
        modules.push_back(StartModule());
    std::vector<std::string> args = {KORVO_FLASH_PATH, "update", "--json"};
    for (const Module& module : modules)
        args.insert(args.end(), {"--port", module.Path});
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = std::chrono::steady_clock::now();
    const pid_t flash = Spawn(args, sink);
    int status = 0;
    rusage usage{};
    wait4(flash, &status, 0, &usage);
    Figures figures;
    figures.WallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(sink);
    figures.CpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    figures.ExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (const Module& module : modules)
        StopModule(module);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1, 4, 8};
    std::printf("korvo-flash, built-in image, korvo-sim modules in real timing\n");
    std::printf("%8s %10s %12s %10s %16s %s\n", "modules", "wall s", "x 1 module", "cpu s",
                "cpu % per module", "exit");
    double single = 0;
    bool met = true;
    for (const int count : counts) {
        if (count < 1)
            continue;
        const Figures f = Run(count);
        if (count == 1)
            single = f.WallSeconds;
        const double ratio = single > 0 ? f.WallSeconds / single : 0;
        const double percent = 100.0 * f.CpuSeconds / f.WallSeconds / count;
        char ratioText[16] = "-";
        if (single > 0)
            std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
        std::printf("%8d %10.2f %12s %10.3f %16.3f %d\n", count, f.WallSeconds, ratioText,
                    f.CpuSeconds, percent, f.ExitStatus);
        std::fflush(stdout);
        met = met && f.ExitStatus == 0 && percent <= kCpuGoalPercent &&
              (single == 0 || ratio <= kWallGoal);
    }
    std::printf("goals: wall within %.2f x one module, at most %.1f %% of a core per module: %s\n",
                kWallGoal, kCpuGoalPercent, met ? "met" : "NOT met");
    return 0;
}
