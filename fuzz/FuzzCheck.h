// What a fuzzer asserts beyond not crashing. A broken check says which one and aborts, so that
// libFuzzer reports it as a crash and keeps the input that did it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace korvo::fuzz {

inline void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

} // namespace korvo::fuzz
