/*
 * Turns commands, records and replies into the bytes on the wire, and stored records back into
 * plain fields. Payloads are scrambled in BuildScrambledFrame, which ScrambledFrame wraps;
 * RecordBody lays out a plain body, and DecodeRecord reads one back after descrambling.
 * RecordKeyIsSafe rebuilds both frames that a record would cause to judge its key. Nothing is kept
 * between calls.
 */
#include "wire/Wire.h"

#include <algorithm>
#include <cstdio>

namespace korvo::wire {

namespace {

bool HoldsTwoMarkers(const ByteString& frame) {
    return std::adjacent_find(frame.begin(), frame.end(), [](std::uint8_t a, std::uint8_t b) {
               return a == kPlainMarkerByte && b == kPlainMarkerByte;
           }) != frame.end();
}

} // namespace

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
        // The count byte is the fourth of the head, so with fewer bytes the answer is 4 for now
        // and the caller must ask again. A head ending in 0x10 gives 4 + 16 + 1 = 21.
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
    // Only the copied payload is scrambled; the header stays plain because the reader needs the
    // key from it.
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

ByteString RecordBody(std::uint8_t command, std::uint16_t address, const ByteString& data) {
    // Laid out in a body of its final size: GCC 12 warns falsely of an insert into a short vector.
    ByteString body(4 + data.size() + 1, 0);
    body[0] = command;
    body[1] = static_cast<std::uint8_t>(address >> 8);
    body[2] = static_cast<std::uint8_t>(address);
    // 256 data bytes wrap to 0 here, which is how the count byte says 256.
    body[3] = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), body.begin() + 4);
    // The length counts the checksum byte itself, just as in DecodeRecord; the two must agree.
    // Command 0x20, address 0x0100 and the data byte 0xAA give 20 01 00 01 AA and the sum CC.
    body.back() = ByteSum(body.data(), static_cast<std::uint16_t>(body.size()));
    return body;
}

bool RecordKeyIsSafe(std::uint16_t key, const ByteString& scrambledBody) {
    // The request: the frame's header under the record's key, then the body as stored.
    ByteString request = ScrambledFrame(key, {});
    // Already scrambled, the body is appended as it stands; passed as payload it would be
    // scrambled twice. Joined to the header, it also shows a pair across the seam, such as key
    // 0x12FF before a body starting with FF.
    request.insert(request.end(), scrambledBody.begin(), scrambledBody.end());
    const ByteString answer =
        ScrambledFrame(key, ByteString(kRecordAnswer.begin(), kRecordAnswer.end()));
    return !HoldsTwoMarkers(request) && !HoldsTwoMarkers(answer);
}

TRecordView DecodeRecord(const TLDane& record) {
    TRecordView view;
    const ByteString plain = Descramble(record.Scrambled, record.Key);
    if (plain.size() < kMinRecordBody)
        return view;
    view.Command = plain[0];
    view.Address = static_cast<std::uint16_t>((plain[1] << 8) | plain[2]);
    view.Count = static_cast<std::uint16_t>(RecordDataCount(plain[kRecordHeadSize - 1]));
    // At least six bytes are there, so the subtraction can't wrap. A body of 10 bytes that claims
    // 16 data bytes yields 5, and that mismatch leaves ChecksumOk false.
    const std::size_t count = std::min<std::size_t>(view.Count, plain.size() - kRecordHeadSize - 1);
    view.Data.assign(plain.begin() + kRecordHeadSize, plain.begin() + kRecordHeadSize + count);
    view.ChecksumOk =
        count == view.Count &&
        ByteSum(plain.data(), static_cast<std::uint16_t>(count + kRecordHeadSize + 1)) ==
            plain[count + kRecordHeadSize];
    return view;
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
    // Version 1, 2, 5 with status 0 gives the sum 8E.
    reply.back() = ByteSum(reply.data(), static_cast<std::uint16_t>(reply.size()));
    return reply;
}

} // namespace korvo::wire
