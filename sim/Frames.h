// What the simulated module received and sent, as the journal that the log and tests read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// One frame as the module saw it. Times are when its first and last bytes had arrived over the
// wire (with Timing::Real, bytes written in one go arrive one wire byte time apart).
struct ReceivedFrame {
    Time first;
    Time last;
    std::vector<std::uint8_t> bytes;
    bool accepted = false; // false: dropped without an answer (see note)
    std::string note;      // the request's name, or why it was dropped
};

// An answer frame that the module starts to send at due.
struct Answer {
    Time due;
    std::vector<std::uint8_t> bytes;
};

} // namespace sim
