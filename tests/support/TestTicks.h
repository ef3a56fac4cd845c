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
        platform::SetTickSource([this] { return FNow.load(); });
    }
    ~TestTicks() { platform::SetTickSource({}); }
    TestTicks(const TestTicks&) = delete;
    TestTicks& operator=(const TestTicks&) = delete;
    void Advance(std::uint32_t ms) { FNow += ms; }

  private:
    std::atomic<std::uint32_t> FNow;
};

} // namespace testsupport
