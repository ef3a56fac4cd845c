#include "wire/Wire.h"

#include <algorithm>
#include <cstdio>

namespace korvo::wire {

std::string VersionNumberText(std::int32_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", number / 100, number % 100);
    return text;
}

std::size_t RequestPayloadLength(const std::uint8_t* plain, std::size_t count) {
    switch (plain[0]) {
    case kCmdChallenge:
        return kChallenge.size();
    case kCmdEraseBank1:
    case kCmdEraseBank2:
    case kCmdProgramStart:
    case kCmdFinish:
        return 1;
    case kCmdProgramEnd:
        return 2;
    case kCmdRecordBank1:
    case kCmdRecordBank2:
        return count < kRecordHeadSize ? kRecordHeadSize
                                       : RecordBodyLength(plain[kRecordHeadSize - 1]);
    default:
        return 0;
    }
}

std::uint16_t BuildScrambledFrame(std::uint8_t* frame, std::uint16_t key,
                                  const std::uint8_t* payload, std::size_t count) {
    std::copy(kScrambledFrameStart.begin(), kScrambledFrameStart.end(), frame);
    frame[kKeyHighPos] = static_cast<std::uint8_t>(key >> 8);
    frame[kKeyLowPos] = static_cast<std::uint8_t>(key & 0xFF);
    std::copy_n(payload, count, frame + kFrameHeaderSize);
    return ScrambleBytes(frame + kFrameHeaderSize, count, key);
}

ByteString ScrambledFrame(std::uint16_t key, const ByteString& payload, std::uint16_t* continued) {
    ByteString frame(kFrameHeaderSize + payload.size());
    const std::uint16_t next =
        BuildScrambledFrame(frame.data(), key, payload.data(), payload.size());
    if (continued)
        *continued = next;
    return frame;
}

ByteString IdentifyReply(std::uint8_t status, const std::array<std::uint8_t, 3>& version) {
    ByteString reply = {kPlainMarkerByte,
                        kPlainMarkerByte,
                        0x00,
                        kIdentifyReplyLength,
                        kIdentifyCode,
                        status,
                        version[0],
                        version[1],
                        version[2],
                        0x00,
                        0x00,
                        0x00};
    reply.back() = ByteSum(reply.data(), static_cast<std::uint16_t>(reply.size()));
    return reply;
}

} // namespace korvo::wire
