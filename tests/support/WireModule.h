// A module played by a test on a pseudo-terminal: it splits what the utility writes into frames
// (with the time each was seen complete) and answers a frame when the test says so. For tests
// of pacing and retry limits, where the test decides what the module answers and when.
#pragma once

#include "tests/support/Pty.h"
#include "tools/UTools.h"
#include "wire/Wire.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using namespace korvo::wire;

struct Frame {
    Clock::time_point at; // when the test saw it complete
    ByteString bytes;
    bool plain = false;
    std::uint8_t command = 0; // a plain request's code byte, or the first plain payload byte
};

// A module played by the test: it splits what the utility writes into frames and answers a
// frame, on request, with the bytes the utility expects for its latest request.
class WireModule {
  public:
    const std::string& Path() const { return FPty.DevicePath(); }

    // Main thread: takes in what has arrived.
    void Poll() {
        const ByteString got = FPty.Receive(4096, 3ms);
        FPending.insert(FPending.end(), got.begin(), got.end());
        while (Split()) {
        }
    }
    // Answers with a scrambled frame that holds expected, the bytes the utility waits for.
    void Answer(const ByteString& expected) {
        ByteString reply = {kScrambledMarkerByte, kScrambledMarkerByte, 0x00, 0x00, 0x00};
        reply.insert(reply.end(), expected.begin(), expected.end());
        FPty.Send(reply);
    }
    // Sends bytes as they are: a whole answer frame the test made.
    void Send(const ByteString& bytes) { FPty.Send(bytes); }
    // Answers the probe as a module's firmware of version v1.v2v3 does.
    void AnswerIdentification(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3) {
        FPty.Send(IdentifyReply(0x00, {v1, v2, v3}));
    }
    std::size_t Count(std::uint8_t command, bool plain = false) const {
        return static_cast<std::size_t>(
            std::count_if(Frames.begin(), Frames.end(), [&](const Frame& f) {
                return f.plain == plain && f.command == command;
            }));
    }
    // The bytes of the frame being received that do not yet make a whole frame.
    std::size_t PendingBytes() const { return FPending.size(); }

    std::vector<Frame> Frames;

  private:
    bool Split() {
        if (FPending.size() >= 2 && FPending[0] == kPlainMarkerByte &&
            FPending[1] == kPlainMarkerByte) {
            if (FPending.size() < kIdentifyProbe.size())
                return false;
            return Take(kIdentifyProbe.size(), true, FPending[kPlainRequestCodePos]);
        }
        if (FPending.size() >= 2 && FPending[0] == kScrambledMarkerByte &&
            FPending[1] == kScrambledMarkerByte) {
            if (FPending.size() <= kFrameHeaderSize)
                return false;
            std::uint16_t key =
                static_cast<std::uint16_t>(FPending[kKeyHighPos] << 8 | FPending[kKeyLowPos]);
            ByteString plain;
            for (std::size_t i = kFrameHeaderSize;
                 i < FPending.size() && plain.size() < kRecordHeadSize; ++i) {
                plain.push_back(DecodeByte(key, FPending[i]));
                key = KeyStep(key, FPending[i]);
            }
            // The utility sends no other command; were it to, a byte is taken for its payload so
            // that the split goes on.
            const std::size_t payload =
                std::max<std::size_t>(RequestPayloadLength(plain.data(), plain.size()), 1);
            if (FPending.size() < kFrameHeaderSize + payload)
                return false;
            return Take(kFrameHeaderSize + payload, false, plain[0]);
        }
        if (FPending.empty())
            return false;
        FPending.erase(FPending.begin()); // between frames: nothing the utility sends
        return true;
    }
    bool Take(std::size_t size, bool plain, std::uint8_t command) {
        Frames.push_back(
            {Clock::now(), ByteString(FPending.begin(), FPending.begin() + size), plain, command});
        FPending.erase(FPending.begin(), FPending.begin() + size);
        return true;
    }

    testsupport::Pty FPty;
    ByteString FPending;
};

} // namespace testsupport
