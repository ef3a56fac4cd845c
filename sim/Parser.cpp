/*
 * Builds requests from bytes and their arrival times, one path for each mode. Feed first drops a
 * partial frame that is overdue; then FeedPlain slides a short window over the firmware's bytes,
 * or FeedScrambled finds the frame start, reads the key and descrambles until the payload is whole
 * and Complete can check it. The size of FRaw tells how far a scrambled frame has come, so each
 * frame must end in Reset. Ended frames gather in FFrames until TakeFrames.
 */
#include "sim/Parser.h"

#include "sim/SimConstants.h"
#include "tools/UTools.h"

#include <algorithm>
#include <utility>

namespace sim {

void Parser::Reset() {
    FRaw.clear();
    FTimes.clear();
    FPlain.clear();
}

std::optional<Request> Parser::Feed(Mode mode, std::uint8_t byte, Time t) {
    // Bytes of the other mode cannot begin a frame in this one; they go without a journal entry.
    if (mode != FMode)
        Reset();
    FMode = mode;
    // Before the byte is taken, while FLast still holds the arrival of the one before it.
    Expire(t);
    return mode == Mode::Firmware ? FeedPlain(byte, t) : FeedScrambled(byte, t);
}

void Parser::Expire(Time now) {
    if (!FRaw.empty() && now - FLast > kInterByteLimit) {
        // Only a scrambled frame with its full start is journalled, ended at its last byte; a
        // partial marker or the firmware's window goes silently.
        if (FMode == Mode::Loader && FRaw.size() >= kScrambledFrameStart.size())
            End(FLast, false, "dropped: more than 100 ms between two bytes");
        Reset();
    }
}

std::optional<Time> Parser::Deadline() const {
    if (FRaw.empty())
        return std::nullopt;
    // Expire drops only what is more than 100 ms late, so a gap of exactly 100 ms passes; the
    // extra nanosecond makes Expire act when called at this time.
    return FLast + kInterByteLimit + std::chrono::nanoseconds(1);
}

std::vector<ReceivedFrame> Parser::TakeFrames() {
    return std::exchange(FFrames, {});
}

// The firmware looks at the last five bytes that arrived close enough together.
std::optional<Request> Parser::FeedPlain(std::uint8_t byte, Time t) {
    FRaw.push_back(byte);
    FTimes.push_back(t);
    FLast = t;
    if (FRaw.size() > kIdentifyProbe.size()) {
        FRaw.erase(FRaw.begin());
        FTimes.erase(FTimes.begin());
    }
    FFirst = FTimes.front();
    // Compares lengths too, so a window not yet full matches nothing.
    const bool probe =
        std::equal(FRaw.begin(), FRaw.end(), kIdentifyProbe.begin(), kIdentifyProbe.end());
    const bool enter =
        std::equal(FRaw.begin(), FRaw.end(), kEnterLoader.begin(), kEnterLoader.end());
    if (!probe && !enter)
        return std::nullopt;
    End(t, true, probe ? "identification probe" : "enter loader");
    Reset();
    return Request{probe ? RequestKind::Probe : RequestKind::EnterLoader, 0, 0, {}, t};
}

// Moves the marker on by one byte. After EE EE EE 00 the third EE keeps two in FRaw, the 00
// completes the start, and the frame counts from the second EE.
void Parser::Hunt(std::uint8_t byte, Time t, Time previous) {
    const std::size_t at = FRaw.size();
    if (byte == kScrambledFrameStart[at]) {
        if (at == 0)
            FFirst = t;
        FRaw.push_back(byte);
    } else if (byte == kScrambledMarkerByte) {
        // EE EE EE: the last two may still start a marker, from the byte before this one; a
        // lone EE starts one afresh.
        FRaw.assign(at == 2 ? 2 : 1, kScrambledMarkerByte);
        FFirst = at == 2 ? previous : t;
    } else {
        FRaw.clear();
    }
}

std::optional<Request> Parser::FeedScrambled(std::uint8_t byte, Time t) {
    const Time previous = std::exchange(FLast, t);
    if (FRaw.size() < kScrambledFrameStart.size()) {
        Hunt(byte, t, previous);
        return std::nullopt;
    }
    FRaw.push_back(byte);
    if (FRaw.size() <= kFrameHeaderSize) {
        // High byte first: EE EE 00 12 34 gives the key 0x1234. FKey stays as it is, while FRunKey
        // moves on with each payload byte.
        if (FRaw.size() == kFrameHeaderSize)
            FKey = FRunKey = static_cast<std::uint16_t>(FRaw[3] << 8 | FRaw[4]);
        return std::nullopt;
    }
    // Decoded under the key before the step; the step then takes the byte as received, not the
    // plain one.
    FPlain.push_back(DecodeByte(FRunKey, byte));
    FRunKey = KeyStep(FRunKey, byte);
    // A record's length is known only once its count byte is in.
    const std::size_t need = RequestPayloadLength(FPlain.data(), FPlain.size());
    if (need == 0) {
        End(t, false, "dropped: unknown command");
        Reset();
        return std::nullopt;
    }
    if (FPlain.size() < need)
        return std::nullopt;
    auto request = Complete(t);
    Reset();
    return request;
}

// The whole payload is in: check it as the loader does.
std::optional<Request> Parser::Complete(Time t) {
    // FRunKey now stands after the last payload byte. The kind is the challenge's until a case
    // below changes it.
    Request request{RequestKind::Challenge, FKey, FRunKey, FPlain, t};
    const char* note = nullptr;
    const char* dropped = nullptr;
    switch (FPlain[0]) {
    case kCmdChallenge:
        note = "challenge";
        if (!std::equal(FPlain.begin(), FPlain.end(), kChallenge.begin()))
            dropped = "dropped: wrong challenge";
        break;
    case kCmdEraseBank1:
    case kCmdEraseBank2:
        request.kind = RequestKind::Erase;
        note = FPlain[0] == kCmdEraseBank1 ? "erase bank 1" : "erase bank 2";
        break;
    case kCmdProgramStart:
        request.kind = RequestKind::ProgramStart;
        note = "programming start";
        break;
    case kCmdProgramEnd:
        request.kind = RequestKind::ProgramEnd;
        note = "programming end";
        if (FPlain[1] != kProgramEndTail)
            dropped = "dropped: programming end without EN";
        break;
    case kCmdFinish:
        request.kind = RequestKind::Finish;
        note = "finish";
        if (FKey != kFinishKey)
            dropped = "dropped: finish under another key";
        break;
    // FeedScrambled has already dropped unknown commands, so what is left is a record.
    default: {
        request.kind = RequestKind::Record;
        note = "record";
        const std::size_t address = static_cast<std::size_t>(FPlain[1] << 8 | FPlain[2]);
        // What remains without the head and the single checksum byte. A record that ends exactly
        // at the bank's end still passes.
        const std::size_t count = FPlain.size() - kRecordHeadSize - 1;
        if (FPlain.back() != ByteSum(FPlain.data(), static_cast<std::uint16_t>(FPlain.size())))
            dropped = "dropped: record with a wrong checksum";
        else if (address + count > kBankSize)
            dropped = "dropped: record leaves its bank";
    }
    }
    End(t, dropped == nullptr, dropped != nullptr ? dropped : note);
    if (dropped != nullptr)
        return std::nullopt;
    return request;
}

void Parser::End(Time t, bool accepted, const char* note) {
    // Copies FRaw and FFirst, so it must run before Reset.
    FFrames.push_back(ReceivedFrame{FFirst, t, FRaw, accepted, note});
}

} // namespace sim
