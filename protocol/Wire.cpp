/*
 * Lays out a scrambled frame: the marker, the key with its high byte first, then the payload,
 * scrambled where it lies. ScrambledFrame sizes a buffer and leaves the filling to
 * BuildScrambledFrame.
 */
#include "protocol/Wire.h"

#include <algorithm>

namespace korvo::wire {

// frame must have room for kHeaderSize + count bytes; nothing here checks it.
std::uint16_t BuildScrambledFrame(std::uint8_t* frame, std::uint16_t key,
                                  const std::uint8_t* payload, std::size_t count) {
    std::copy(kScrambledFrameStart.begin(), kScrambledFrameStart.end(), frame);
    frame[kKeyHighPos] = static_cast<std::uint8_t>(key >> 8);
    frame[kKeyLowPos] = static_cast<std::uint8_t>(key & 0xFF);
    std::copy_n(payload, count, frame + kHeaderSize);
    return ScrambleBytes(frame + kHeaderSize, count, key);
}

ByteString ScrambledFrame(std::uint16_t key, const ByteString& payload, std::uint16_t* continued) {
    ByteString frame(kHeaderSize + payload.size());
    const std::uint16_t next =
        BuildScrambledFrame(frame.data(), key, payload.data(), payload.size());
    if (continued)
        *continued = next;
    return frame;
}

} // namespace korvo::wire
