// The module simulator's request parser over whatever reaches the module's line: arbitrary bytes
// in arbitrary pieces, with arbitrary times between them, across restarts and both modes.
//
// Input: the line's bytes from the front; from the back (FuzzedDataProvider), one control byte
// per piece: bits 0-3 the piece's length less one, bits 4-5 the time between its bytes (none,
// one wire byte, exactly the 100 ms limit, or a further value read from the back, up to 250 ms),
// bits 6-7 what happens before it (nothing, a restart into the other mode, or a pause of a
// further value's length, up to 1 s, that the simulator spends waiting).
//
// Beyond not crashing, every journalled frame must be the bytes that last arrived with their
// own times, and every request handed on must be one that the module's loader accepts, with
// the keys its bytes give.
#include "FuzzCheck.h"
#include "sim/Parser.h"
#include "sim/SimConstants.h"
#include "tools/UTools.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using sim::Parser;
using sim::Request;
using sim::RequestKind;
using sim::Time;

using korvo::fuzz::Require;

namespace {

bool StartsWithMarker(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= sim::kScrambledFrameStart.size() &&
           std::equal(sim::kScrambledFrameStart.begin(), sim::kScrambledFrameStart.end(),
                      bytes.begin());
}

// A request that the loader (or the firmware) accepts, with keys that its frame gives.
void CheckRequest(const Request& request, const std::vector<std::uint8_t>& frame,
                  Parser::Mode mode) {
    if (mode == Parser::Mode::Firmware) {
        const bool probe = std::equal(frame.begin(), frame.end(), sim::kIdentifyProbe.begin(),
                                      sim::kIdentifyProbe.end());
        const bool enter = std::equal(frame.begin(), frame.end(), sim::kEnterLoader.begin(),
                                      sim::kEnterLoader.end());
        Require(probe || enter, "the firmware took a frame that is no plain request");
        Require(request.kind == (probe ? RequestKind::Probe : RequestKind::EnterLoader),
                "a plain request of the wrong kind");
        return;
    }
    Require(StartsWithMarker(frame) && frame.size() > sim::kFrameHeaderSize,
            "a scrambled request without its header");
    const auto key = static_cast<std::uint16_t>(frame[3] << 8 | frame[4]);
    Require(request.key == key, "the request's key is not its frame's");
    std::uint16_t running = key;
    std::vector<std::uint8_t> plain;
    for (std::size_t i = sim::kFrameHeaderSize; i < frame.size(); ++i) {
        plain.push_back(DecodeByte(running, frame[i]));
        running = KeyStep(running, frame[i]);
    }
    Require(request.plain == plain, "the plain payload is not the frame's");
    Require(request.continued == running, "the continued key is not the frame's");
    Require(plain.size() == sim::RequestPayloadLength(plain.data(), plain.size()),
            "a payload of the wrong length");
    switch (request.kind) {
    case RequestKind::Challenge:
        Require(
            std::equal(plain.begin(), plain.end(), sim::kChallenge.begin(), sim::kChallenge.end()),
            "a wrong challenge accepted");
        break;
    case RequestKind::Erase:
        Require(plain[0] == sim::kCmdEraseBank1 || plain[0] == sim::kCmdEraseBank2, "erase");
        break;
    case RequestKind::ProgramStart:
        Require(plain[0] == sim::kCmdProgramStart, "programming start");
        break;
    case RequestKind::ProgramEnd:
        Require(plain[0] == sim::kCmdProgramEnd && plain[1] == sim::kProgramEndTail,
                "a programming end without EN accepted");
        break;
    case RequestKind::Finish:
        Require(plain[0] == sim::kCmdFinish && key == sim::kFinishKey,
                "a finish under another key accepted");
        break;
    case RequestKind::Record: {
        Require(plain[0] == sim::kCmdRecordBank1 || plain[0] == sim::kCmdRecordBank2, "record");
        Require(plain.back() == ByteSum(plain.data(), static_cast<std::uint16_t>(plain.size())),
                "a record with a wrong checksum accepted");
        const std::size_t address = static_cast<std::size_t>(plain[1] << 8 | plain[2]);
        Require(address + plain.size() - sim::kRecordHeadSize - 1 <= sim::kBankSize,
                "a record that leaves its bank accepted");
        break;
    }
    default:
        Require(false, "a plain request from the loader");
    }
}

class Line {
  public:
    void Feed(std::uint8_t byte, Time t) {
        Require(FBytes.empty() || t >= FTimes.back(), "time went back");
        FBytes.push_back(byte);
        FTimes.push_back(t);
        std::optional<Request> request = FParser.Feed(FMode, byte, t);
        if (request)
            Require(request->last == t, "a request that did not end with the byte that came");
        CheckFrames(request ? &*request : nullptr);
    }

    // The simulator waits until now, as it does between bytes.
    void Wait(Time now) {
        const std::optional<Time> deadline = FParser.Deadline();
        FParser.Expire(now);
        if (deadline)
            Require(*deadline > FTimes.back(), "a deadline before the last byte");
        if (deadline && *deadline <= now)
            Require(!FParser.Deadline(), "an overdue frame was kept");
        else
            Require(FParser.Deadline() == deadline, "a frame dropped before its deadline");
        CheckFrames(nullptr);
    }

    void Restart() {
        FParser.Reset();
        FMode = FMode == Parser::Mode::Loader ? Parser::Mode::Firmware : Parser::Mode::Loader;
        Require(!FParser.Deadline(), "a partial frame outlived the restart");
    }

  private:
    // The journal since the last byte: at most a frame dropped for the pause before it and one
    // that ended with it. Each holds the bytes that came last, with their times.
    void CheckFrames(const Request* request) {
        int accepted = 0;
        for (const sim::ReceivedFrame& frame : FParser.TakeFrames()) {
            Require(!frame.bytes.empty() && !frame.note.empty(), "an empty frame");
            Require(frame.bytes.size() <= FBytes.size(), "a frame of bytes that never came");
            Require(frame.first <= frame.last, "a frame that ends before it starts");
            bool found = false;
            for (std::size_t back = 0; back < 2 && back < FBytes.size() && !found; ++back) {
                const std::size_t end = FBytes.size() - back;
                if (frame.bytes.size() > end)
                    continue;
                const std::size_t start = end - frame.bytes.size();
                found = std::equal(frame.bytes.begin(), frame.bytes.end(),
                                   FBytes.begin() + static_cast<std::ptrdiff_t>(start)) &&
                        frame.first == FTimes[start] && frame.last == FTimes[end - 1];
            }
            Require(found, "a frame that is not the last bytes with their times");
            if (!frame.accepted) {
                Require(FMode == Parser::Mode::Loader && StartsWithMarker(frame.bytes),
                        "a dropped frame that the loader never started");
                continue;
            }
            ++accepted;
            Require(request != nullptr, "an accepted frame without a request");
            CheckRequest(*request, frame.bytes, FMode);
        }
        Require(accepted == (request ? 1 : 0), "a request without its accepted frame");
    }

    Parser FParser;
    Parser::Mode FMode = Parser::Mode::Loader;
    std::vector<std::uint8_t> FBytes;
    std::vector<Time> FTimes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    Line line;
    Time now = Time{} + 1h;
    while (input.remaining_bytes() > 0) {
        const auto control = input.ConsumeIntegral<std::uint8_t>();
        const std::size_t length = 1 + (control & 0x0F);
        std::chrono::nanoseconds spacing{};
        switch ((control >> 4) & 3) {
        case 0:
            break;
        case 1:
            spacing = sim::kWireByteTime;
            break;
        case 2:
            spacing = sim::kInterByteLimit;
            break;
        default:
            spacing = std::chrono::nanoseconds(input.ConsumeIntegralInRange<std::int64_t>(
                0, std::chrono::nanoseconds(250ms).count()));
        }
        switch (control >> 6) {
        case 2:
            line.Restart();
            break;
        case 3:
            now += std::chrono::nanoseconds(input.ConsumeIntegralInRange<std::int64_t>(
                0, std::chrono::nanoseconds(1s).count()));
            line.Wait(now);
            break;
        default:
            break;
        }
        for (std::uint8_t byte : input.ConsumeBytes<std::uint8_t>(length)) {
            now += spacing;
            line.Feed(byte, now);
        }
    }
    return 0;
}
