// Prints an update's span from the first request byte to the last answer byte against the
// line-and-module limit of the traffic exchanged, read from korvo-sim's journal (--log FILE).
#include "bench/support/Journal.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_journal KORVO-SIM-JOURNAL\n");
        return 2;
    }
    const bench::Traffic traffic = bench::ReadJournal(argv[1]);
    if (traffic.toModule == 0) {
        std::fprintf(stderr, "bench_journal: no frames in %s\n", argv[1]);
        return 1;
    }
    bench::PrintLimit(traffic);
    return 0;
}
