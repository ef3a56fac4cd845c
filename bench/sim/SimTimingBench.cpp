// Prints how long the simulator in real timing takes for a record, from its first byte to the end
// of its answer, beside what a real module's table gives for it.
// Usage: bench_sim_timing
#include "sim/ModuleSim.h"
#include "tests/sim/SimTestUtil.h"

#include <chrono>
#include <cstdio>

int main() {
    sim::Options options;
    options.noFirmware = true;
    options.timing = sim::Timing::Real;
    sim::Simulator simulator(options);
    simtest::Client client(simulator.DevicePath());
    for (const int n : {1, 16, 128, 256}) {
        const simtest::Bytes record = simtest::Request(
            0x1234,
            simtest::RecordBody(0x20, 0x0000, simtest::Bytes(static_cast<std::size_t>(n), 0xFF)));
        // The request and the 7-byte answer on the wire, and the module's write time.
        const double table = static_cast<double>(record.size() + 7) * 1.042 + 5.0 + 0.1 * n;
        const auto start = std::chrono::steady_clock::now();
        const simtest::Bytes answer = client.Ask(record, 7);
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (answer.size() != 7) {
            std::printf("record of %3d data bytes: no answer\n", n);
            return 1;
        }
        std::printf("record of %3d data bytes: %7.2f ms, table %7.2f ms, %+5.2f %%\n", n, took,
                    table, 100.0 * (took - table) / table);
    }
    return 0;
}
