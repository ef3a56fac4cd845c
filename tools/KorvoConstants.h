// The scrambler's constant, which the module's loader, the image files and this program share.
// Every module in the field uses it; changing it breaks the link to all of them. It is a
// protocol constant, not a secret. The wire format's own constants are in wire/Wire.h.
#pragma once

#include <cstdint>

namespace korvo {

// Added when scrambling a byte and subtracted when descrambling it (both directions, all frames
// and the image file format).
inline constexpr std::uint8_t kScramblerAddend = 0xA7;

} // namespace korvo
