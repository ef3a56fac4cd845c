// korvo-flash updating 1, 16 and 64 modules at once with the built-in image, each module a
// korvo-sim process of its own in real timing, which sends its answers byte by byte at the line's
// pace as a UART delivers them (a module running firmware 1.20, so the run goes through the
// loader, the whole programming and the check of the version after the restart). Prints, for
// each count, the wall time, its ratio to one module's wall time, korvo-flash's processor time
// in all and per module, and its share of one core. With --syscalls each count runs a second
// time under strace -f -c, which prints korvo-flash's system calls per byte it received (the
// modules' journals count the bytes). The goals: at most 0.1 s of processor time for one
// module's update, 64 modules within 1.02 times one module's time and within 10 % of one core in
// all, at most 3 system calls per received byte.
//
// usage: bench_flash [--syscalls] [COUNT...]   (default: 1 16 64)
#include "bench/support/Spawn.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kWallGoal = 1.02;
constexpr double kCpuPerUpdateGoal = 0.1;   // seconds of processor time for one module
constexpr double kCpuShareGoalPercent = 10; // of one core, for all the modules together
constexpr double kSyscallGoal = 3.0;        // per received byte

using bench::Spawn;

using Module = bench::TModuleProcess;

Module StartModule(const std::string& journal) {
    return bench::StartModule(
        {KORVO_SIM_PATH, "--timing", "real", "--version", "1.20", "--log", journal});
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
    long ReceivedBytes = 0; // what the modules sent
};

// The bytes a module's journal says it sent: the hexadecimal pairs of its TX lines.
long SentBytes(const std::string& journal) {
    std::ifstream in(journal);
    long bytes = 0;
    for (std::string line; std::getline(in, line);) {
        const auto tx = line.find(" TX ");
        if (tx == std::string::npos)
            continue;
        std::istringstream words(line.substr(tx + 4, line.find('(') - tx - 4));
        for (std::string word; words >> word;)
            ++bytes;
    }
    return bytes;
}

using bench::StraceCalls;

Figures Run(int count, const std::string& strace) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench-flash-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::vector<Module> modules;
    for (int i = 0; i < count; ++i)
        modules.push_back(StartModule((folder / (std::to_string(i) + ".log")).string()));
    std::vector<std::string> args = {KORVO_FLASH_PATH, "update", "--json"};
    if (!strace.empty())
        args.insert(args.begin(), {"/usr/bin/strace", "-f", "-c", "-o", strace});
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
    for (int i = 0; i < count; ++i)
        figures.ReceivedBytes += SentBytes((folder / (std::to_string(i) + ".log")).string());
    std::filesystem::remove_all(folder);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    bool syscalls = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--syscalls")
            syscalls = true;
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {1, 16, 64};
    std::printf("korvo-flash, built-in image, korvo-sim modules in real timing, byte by byte\n");
    std::printf("%8s %8s %10s %8s %12s %10s %12s %s\n", "modules", "wall s", "x 1 module", "cpu s",
                "cpu s/module", "% of core", "calls/byte", "exit");
    double single = 0;
    bool met = true;
    for (const int count : counts) {
        if (count < 1)
            continue;
        const Figures f = Run(count, "");
        if (count == 1)
            single = f.WallSeconds;
        const double ratio = single > 0 ? f.WallSeconds / single : 0;
        const double percent = 100.0 * f.CpuSeconds / f.WallSeconds;
        char ratioText[16] = "-";
        if (single > 0)
            std::snprintf(ratioText, sizeof ratioText, "%.3f", ratio);
        char callsText[16] = "-";
        if (syscalls) {
            const std::string summary = std::filesystem::temp_directory_path() /
                                        ("bench-flash-strace-" + std::to_string(getpid()));
            const Figures traced = Run(count, summary);
            const long calls = StraceCalls(summary);
            std::filesystem::remove(summary);
            const double perByte =
                traced.ReceivedBytes > 0 ? double(calls) / double(traced.ReceivedBytes) : 0;
            std::snprintf(callsText, sizeof callsText, "%.2f", perByte);
            met = met && perByte <= kSyscallGoal;
        }
        std::printf("%8d %8.2f %10s %8.3f %12.4f %10.3f %12s %d\n", count, f.WallSeconds, ratioText,
                    f.CpuSeconds, f.CpuSeconds / count, percent, callsText, f.ExitStatus);
        std::fflush(stdout);
        met = met && f.ExitStatus == 0 && f.CpuSeconds / count <= kCpuPerUpdateGoal &&
              percent <= kCpuShareGoalPercent && (single == 0 || ratio <= kWallGoal);
    }
    std::printf("goals: at most %.1f s of processor time per module, wall within %.2f x one "
                "module, at most %.0f %% of a core in all%s: %s\n",
                kCpuPerUpdateGoal, kWallGoal, kCpuShareGoalPercent,
                syscalls ? ", at most 3 system calls per received byte" : "",
                met ? "met" : "NOT met");
    return 0;
}
