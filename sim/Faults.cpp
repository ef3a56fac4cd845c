/*
 * Turns an answer into the bytes that go on the wire. Apply first settles whether the answer is
 * lost, then puts noise ahead of it, and flips bits last, within the answer itself. The choices
 * draw from one generator, so a given seed repeats the same damage for the same sequence of calls.
 */
#include "sim/Faults.h"

namespace sim {

namespace {
// An idle line rests at the stop level, so a glitch on it reads as FF bytes.
constexpr std::uint8_t kIdleLineByte = 0xFF;
constexpr unsigned kMostGlitchBytes = 3;
} // namespace

Faults::Faults(const FaultRates& rates, std::optional<std::uint64_t> seed)
    : FRates(rates), FRandom(seed ? *seed : std::random_device{}()) {}

bool Faults::Chance(double p) {
    // A zero rate draws nothing, so faults that are off leave the random sequence alone.
    return p > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(FRandom) < p;
}

void Faults::FlipBit(std::uint8_t* bytes, std::size_t count) {
    const std::size_t bit = FRandom() % (count * 8);
    bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

bool Faults::DamageChunk(std::uint8_t* bytes, std::size_t count) {
    if (!Chance(FRates.line))
        return false;
    FlipBit(bytes, count);
    return true;
}

std::vector<std::uint8_t> Faults::Apply(const std::vector<std::uint8_t>& answer) {
    if (FRates.silent || answer.empty() || Chance(FRates.drop))
        return {};
    std::vector<std::uint8_t> wire;
    if (Chance(FRates.noise))
        wire.push_back(static_cast<std::uint8_t>(FRandom()));
    if (Chance(FRates.ffNoise)) {
        wire.insert(wire.end(), 1 + FRandom() % kMostGlitchBytes, kIdleLineByte);
        if (FRandom() % 2 != 0)
            wire.push_back(static_cast<std::uint8_t>(FRandom()));
    }
    wire.insert(wire.end(), answer.begin(), answer.end());
    // Taken after the last insert, which may move the buffer.
    std::uint8_t* const sent = wire.data() + (wire.size() - answer.size());
    if (Chance(FRates.corrupt))
        FlipBit(sent, answer.size());
    DamageChunk(sent, answer.size());
    return wire;
}

} // namespace sim
