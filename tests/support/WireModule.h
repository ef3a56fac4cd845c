// A module played by a test on a pseudo-terminal: it splits what the utility writes into frames
// (with the time each was seen complete) and answers a frame when the test says so. For tests
// of pacing and retry limits, where the test decides what the module answers and when.
#pragma once

#include "protocol/Wire.h"
#include "tests/support/Pty.h"
#include "tools/UTools.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first plain payload byte of each request the utility sends.
namespace commands {
using korvo::wire::kPlainMarkerByte;
using korvo::wire::kScrambledMarkerByte;
constexpr std::uint8_t kChallenge = korvo::wire::kCmdChallenge;
constexpr std::uint8_t kEraseBank1 = korvo::wire::kCmdEraseBank1;
constexpr std::uint8_t kEraseBank2 = korvo::wire::kCmdEraseBank2;
constexpr std::uint8_t kProgramStart = korvo::wire::kCmdProgramStart;
constexpr std::uint8_t kRecordBank1 = korvo::wire::kCmdRecordBank1;
constexpr std::uint8_t kRecordBank2 = korvo::wire::kCmdRecordBank2;
constexpr std::uint8_t kProgramEnd = korvo::wire::kCmdProgramEnd;
constexpr std::uint8_t kFinish = korvo::wire::kCmdFinish;
// The plain probe's code byte.
constexpr std::uint8_t kProbe = korvo::wire::kIdentifyReplyCode;
} // namespace commands
using namespace commands;

struct Frame {
    Clock::time_point at; // when the test saw it complete
    ByteString bytes;
    bool plain = false;
    std::uint8_t command = 0; // the probe's code byte, or the first plain payload byte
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
    // Answers the probe as a module's firmware of version v1.v2v3 does.
    void AnswerIdentification(std::uint8_t v1, std::uint8_t v2, std::uint8_t v3) {
        ByteString reply = {kPlainMarkerByte,
                            kPlainMarkerByte,
                            0x00,
                            korvo::wire::kIdentifyReplyLength,
                            kProbe,
                            0x00,
                            v1,
                            v2,
                            v3,
                            0x00,
                            0x00,
                            0x00};
        reply.back() = ByteSum(reply.data(), static_cast<std::uint16_t>(reply.size()));
        FPty.Send(reply);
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
            if (FPending.size() < 5)
                return false;
            return Take(5, true, FPending[3]);
        }
        if (FPending.size() >= 2 && FPending[0] == kScrambledMarkerByte &&
            FPending[1] == kScrambledMarkerByte) {
            if (FPending.size() < 6)
                return false;
            std::uint16_t key = static_cast<std::uint16_t>(FPending[3] << 8 | FPending[4]);
            ByteString plain;
            for (std::size_t i = 5; i < FPending.size() && plain.size() < 4; ++i) {
                plain.push_back(DecodeByte(key, FPending[i]));
                key = KeyStep(key, FPending[i]);
            }
            std::size_t payload = 0;
            switch (plain[0]) {
            case kChallenge:
                payload = 3;
                break;
            case kProgramEnd:
                payload = 2;
                break;
            case kRecordBank1:
            case kRecordBank2:
                if (plain.size() < 4)
                    return false;
                payload = 4 + (plain[3] == 0 ? 256 : plain[3]) + 1;
                break;
            default:
                payload = 1;
                break;
            }
            if (FPending.size() < 5 + payload)
                return false;
            return Take(5 + payload, false, plain[0]);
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
