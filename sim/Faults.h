// Damage that the reliability tests ask for, done to the module's answers on their way out.
// Used on the simulator's thread only.
#pragma once

#include "sim/Frames.h"

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace sim {

struct FaultRates {
    bool silent = false;
    double drop = 0.0;
    double corrupt = 0.0;
    double noise = 0.0;
    double ffNoise = 0.0;
    double line = 0.0; // a chunk damaged on the line, either way
};

class Faults {
  public:
    Faults(const FaultRates& rates, std::optional<std::uint64_t> seed);
    // The bytes that go on the wire for this answer: none, a damaged copy, or the answer as is,
    // perhaps behind a stray byte or the FF bytes of a glitch.
    std::vector<std::uint8_t> Apply(const std::vector<std::uint8_t>& answer);
    // The line's damage to count bytes on their way in (at least one): one bit flipped, at the
    // line's rate. True when it struck.
    bool DamageChunk(std::uint8_t* bytes, std::size_t count);

  private:
    bool Chance(double p);
    void FlipBit(std::uint8_t* bytes, std::size_t count);

    FaultRates FRates;
    std::mt19937_64 FRandom;
};

} // namespace sim
