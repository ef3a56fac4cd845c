// korvo-sim: a simulated Korvo module on a serial line, until SIGINT or SIGTERM.
#include "korvo/Version.h"
#include "sim/CommandLine.h"
#include "sim/ModuleSim.h"
#include "tools/Entry.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

namespace {

int Simulate(const std::vector<std::string>& args) {
    // Alone, --version is the program's; with a value it is the simulated firmware's.
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("korvo-sim %s\n", korvo::kProgramVersion);
        return 0;
    }
    sim::Options options;
    std::string error;
    switch (sim::ParseCommandLine(args, options, error)) {
    case sim::ParseResult::Help:
        std::fputs(sim::kUsage, stdout);
        return 0;
    case sim::ParseResult::Error:
        std::fprintf(stderr, "korvo-sim: %s (see korvo-sim --help)\n", error.c_str());
        return 2;
    case sim::ParseResult::Run:
        break;
    }
    // Blocked before the simulator's thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        sim::Simulator simulator(options);
        std::printf("%s\n", simulator.DevicePath().c_str());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopSignals, &signal);
        simulator.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvo-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return korvo::entry::Run("korvo-sim", argc, argv, Simulate);
}
