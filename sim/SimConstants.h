// Values of the simulated module of its own: the timings of a real module. The wire format it
// shares with the utility comes from wire/Wire.h.
#pragma once

#include "wire/Wire.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The wire format, the record layout and the flash banks are the protocol's.
using namespace korvo::wire;

// A version is X.YZ, one decimal digit each.
inline constexpr int kMaxVersionDigit = 9;

// The loader drops a frame whose bytes are further apart than this.
inline constexpr milliseconds kInterByteLimit{100};

// Timings of a real module.
inline constexpr microseconds kWireByteTime{1042};  // 10 bits at 9600 bit/s
inline constexpr milliseconds kRestartTime{200};    // into the loader, or into the firmware
inline constexpr milliseconds kEraseTime{1500};     // one bank
inline constexpr milliseconds kRecordBaseTime{5};   // writing a record, after its last byte
inline constexpr microseconds kRecordByteTime{100}; // ... plus this per data byte
inline constexpr milliseconds kAnswerTime{2};       // any other answer, after the last byte
// Fast timing waits for nothing but the erase, so that a client still sees a slow request.
inline constexpr milliseconds kFastEraseTime{50};

} // namespace sim
