// korvo-flash: updates, identifies and lists Korvo modules from the command line, many ports at
// once. Everything but the entry lives in korvo_flash (flash/Program.h).
#include "flash/Program.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // Nothing leaves the program as an exception: an unforeseen one is said, and the run failed.
    try {
        return korvo::flash::Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvo-flash: stopped on an unforeseen error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "korvo-flash: stopped on an unforeseen error\n");
    }
    return 1;
}
