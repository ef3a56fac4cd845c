// The millisecond tick counter as a test sets it: it moves only when the test says so. The
// system clock again once the object is gone.
#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <cstdint>

namespace testsupport {

class TestTicks {
  public:
    explicit TestTicks(std::uint32_t start) : FNow(start) {
        platform::SetTickSource([this] {
            const std::uint32_t now = FNow.load();
            ++FReads;
            return now;
        });
    }
    ~TestTicks() { platform::SetTickSource({}); }
    TestTicks(const TestTicks&) = delete;
    TestTicks& operator=(const TestTicks&) = delete;
    void Advance(std::uint32_t ms) { FNow += ms; }
    // How often the counter has been read. A read counted after something happened took the
    // counter's value after it too: the worker notes a send's time by a read once its write has
    // ended, so a read counted after the frame has arrived whole and its write has ended is that
    // note or a later read.
    std::uint64_t Reads() const { return FReads.load(); }

  private:
    std::atomic<std::uint32_t> FNow;
    std::atomic<std::uint64_t> FReads{0};
};

} // namespace testsupport
