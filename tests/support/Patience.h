// How long a test waits for what must come before it calls it missing. Only a hang or a fault
// takes this long: on a busy machine, or under a sanitizer, an update that takes a second when
// the machine is idle may take twenty. A wait for something that must not come is the test's own.
#pragma once

#include <chrono>

namespace testsupport {

inline constexpr std::chrono::seconds kPatience{60};

} // namespace testsupport
