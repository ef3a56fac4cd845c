// Values that the module's loader, the image files and this program share. Every module in the
// field uses them; changing one breaks the link to all of them. They are protocol constants, not
// secrets.
#pragma once

#include <array>
#include <cstdint>

namespace korvo {

// Added when scrambling a byte and subtracted when descrambling it (both directions, all frames
// and the image file format).
inline constexpr std::uint8_t kScramblerAddend = 0xA7;

// Payload of the scrambled identification challenge; the loader answers it reversed.
inline constexpr std::array<std::uint8_t, 3> kChallenge = {0x4B, 0x4F, 0x52};

// Key of the finish command: the loader accepts the finish only under this key.
inline constexpr std::uint16_t kFinishKey = 0x5AA5;

} // namespace korvo
