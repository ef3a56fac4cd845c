// What korvo-flash watch costs while its fixtures wait: COUNT korvo-sim modules in real timing,
// each on a fixture of its own, that run the built-in image's version already (so each is
// identified, left alone and then watched) or that never answer (an empty fixture, as far as a
// station without a presence line can tell). After a settling time it takes korvo-flash's
// processor time over a measured span and prints it per fixture, as a share of one core and in
// milliseconds a second; with --syscalls the span runs under strace -c -f, attached to the
// station, and the system calls per fixture and second are printed too. The goal: watching a
// fixture costs at most 1 % of one core.
//
// usage: bench_presence [--syscalls] [--seconds S] [COUNT...]   (default: 20 s; 1 16)
#include "bench/support/Spawn.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kShareGoalPercent = 1.0;  // of one core, per watched fixture
constexpr std::chrono::seconds kSettle{4}; // identification, the result, the watch's first second

using bench::Spawn;

using Module = bench::TModuleProcess;

Module StartModule(bool silent) {
    std::vector<std::string> args = {KORVO_SIM_PATH, "--timing", "real", "--version", "1.25"};
    if (silent)
        args.push_back("--silent");
    return bench::StartModule(args, true);
}

// The process's processor time so far (user and system), from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stoull(field);
        if (i == 15)
            system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

using bench::StraceCalls;

struct Figures {
    double Cpu = 0;
    long Calls = -1;
};

Figures Run(int count, bool silent, int seconds, bool syscalls) {
    std::vector<Module> modules;
    std::vector<std::string> args = {KORVO_FLASH_PATH, "watch", "--json"};
    for (int i = 0; i < count; ++i) {
        modules.push_back(StartModule(silent));
        args.push_back("--port");
        args.push_back(modules.back().Path);
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t station = Spawn(args, null, true);
    std::this_thread::sleep_for(kSettle);
    Figures figures;
    const std::string summary = "/tmp/bench-presence-strace-" + std::to_string(getpid());
    pid_t tracer = -1;
    if (syscalls)
        tracer =
            Spawn({"/usr/bin/strace", "-c", "-f", "-o", summary, "-p", std::to_string(station)},
                  null, true);
    const double before = CpuSeconds(station);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    figures.Cpu = CpuSeconds(station) - before;
    if (tracer > 0) {
        kill(tracer, SIGINT);
        waitpid(tracer, nullptr, 0);
        figures.Calls = StraceCalls(summary);
        std::remove(summary.c_str());
    }
    kill(station, SIGTERM);
    waitpid(station, nullptr, 0);
    for (const Module& module : modules) {
        kill(module.Pid, SIGTERM);
        waitpid(module.Pid, nullptr, 0);
    }
    close(null);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    bool syscalls = false;
    int seconds = 20;
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--syscalls")
            syscalls = true;
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else
            counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty())
        counts = {1, 16};
    std::printf("fixtures  module on  cpu per fixture (%% of a core, ms/s)%s\n",
                syscalls ? "  system calls per fixture and second" : "");
    bool met = true;
    for (const int count : counts)
        for (const bool silent : {false, true}) {
            const Figures figures = Run(count, silent, seconds, syscalls);
            const double perFixture = figures.Cpu / count / seconds;
            std::printf("%8d  %-9s  %6.3f %%  %6.2f ms/s", count, silent ? "no" : "yes",
                        perFixture * 100, perFixture * 1000);
            if (figures.Calls >= 0)
                std::printf("  %8.1f", static_cast<double>(figures.Calls) / count / seconds);
            std::printf("\n");
            std::fflush(stdout);
            met = met && perFixture * 100 <= kShareGoalPercent;
        }
    std::printf("goal (at most %.1f %% of a core per fixture): %s\n", kShareGoalPercent,
                met ? "met" : "NOT met");
    return met ? 0 : 1;
}
