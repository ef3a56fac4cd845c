// The main thread's bounded wait of a test: serves hand-offs until done() or the time is up.
#pragma once

#include "platform/Platform.h"
#include "tests/support/Patience.h"

#include <chrono>
#include <functional>

namespace testsupport {

// Main thread: returns done() once it is true or timeout has passed, looking every 5 ms.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    platform::WaitServing([&] { return done() || std::chrono::steady_clock::now() >= deadline; },
                          5);
    return done();
}

} // namespace testsupport
