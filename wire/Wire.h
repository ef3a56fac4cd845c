// The wire format that the utility, the module's loader, the simulator and the image files
// share: frame markers and header, the plain frames, the command and reply bytes, the payload
// length of each request, the record layout and the flash banks. Every other part takes these
// values from here; this layer sees nothing above it.
#pragma once

#include "tools/UTools.h"
#include "wire/Record.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo::wire {

// --- Frames ---------------------------------------------------------------------------------

// A plain frame starts with two of these; the module's firmware speaks only plain frames.
inline constexpr std::uint8_t kPlainMarkerByte = 0xFF;
inline constexpr std::array<std::uint8_t, 2> kPlainMarker = {kPlainMarkerByte, kPlainMarkerByte};
// A scrambled frame: EE EE 00, the key (high byte first), then the payload scrambled from that
// key. The loader speaks only scrambled frames; there is no length field.
inline constexpr std::uint8_t kScrambledMarkerByte = 0xEE;
inline constexpr std::array<std::uint8_t, 2> kScrambledMarker = {kScrambledMarkerByte,
                                                                 kScrambledMarkerByte};
inline constexpr std::array<std::uint8_t, 3> kScrambledFrameStart = {kScrambledMarkerByte,
                                                                     kScrambledMarkerByte, 0x00};
// The scrambled frame's plain header: marker, 0x00, key high, key low.
inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kKeyHighPos = 3, kKeyLowPos = 4;

// The identification code: the probe's code byte, and the code that the firmware's reply to it
// starts with.
inline constexpr std::uint8_t kIdentifyCode = 0x80;
// The identification probe (its last byte is the sum of the four before it) and the request
// that restarts the firmware into its loader. A plain request's code byte stands at offset 3.
inline constexpr std::size_t kPlainRequestCodePos = 3;
inline constexpr std::array<std::uint8_t, 5> kIdentifyProbe = {kPlainMarkerByte, kPlainMarkerByte,
                                                               0x00, kIdentifyCode, 0x7E};
inline constexpr std::array<std::uint8_t, 5> kEnterLoader = {kPlainMarkerByte, kPlainMarkerByte,
                                                             0x02, 0x0E, 0x0E};

// A plain reply: marker, a byte not examined, the length n (body and checksum; 0 is invalid),
// n - 1 body bytes starting with the reply code, the 8-bit sum of everything before it.
inline constexpr std::size_t kPlainLengthPos = 3;
inline constexpr std::size_t kPlainCodePos = 4;
inline constexpr std::size_t kPlainOverhead = 4; // marker, unexamined byte, length byte
// The identification reply: kIdentifyCode, status (0 when good), three version numbers, two
// reserved bytes. Its length byte is 8 (12 bytes in all); from length 6 on it carries the
// version.
inline constexpr std::uint8_t kIdentifyReplyLength = 8;
inline constexpr std::uint8_t kIdentifyMinLength = 6;
inline constexpr std::size_t kReplyStatusPos = 5, kReplyVersionPos = 6;

// --- Requests to the loader: the first plain payload byte --------------------------------

// Payload of the scrambled identification challenge; the loader answers it reversed. Its first
// byte is the request's command byte.
inline constexpr std::array<std::uint8_t, 3> kChallenge = {0x4B, 0x4F, 0x52};
inline constexpr std::uint8_t kCmdChallenge = kChallenge[0];
inline constexpr std::uint8_t kCmdEraseBank1 = 0x01;
inline constexpr std::uint8_t kCmdEraseBank2 = 0x02;
inline constexpr std::uint8_t kCmdProgramStart = 0x12;
inline constexpr std::uint8_t kCmdRecordBank1 = 0x20;
inline constexpr std::uint8_t kCmdRecordBank2 = 0x21;
inline constexpr std::uint8_t kCmdProgramEnd = 0x45; // followed by kProgramEndTail: "EN"
inline constexpr std::uint8_t kProgramEndTail = 0x4E;
inline constexpr std::uint8_t kCmdFinish = 0x10;
// Key of the finish command: the loader accepts the finish only under this key.
inline constexpr std::uint16_t kFinishKey = 0x5AA5;

// --- Replies of the loader (plain bytes, scrambled as the loader sends them) ---------------

// The erase answer is the bank number and then this byte, once the bank is erased.
inline constexpr std::uint8_t kEraseDone = 0x03;
// Every record is answered with these two bytes, scrambled from the record's own key.
inline constexpr std::array<std::uint8_t, 2> kRecordAnswer = {0x4F, 0x01};

// --- Records and flash ----------------------------------------------------------------------

// A record body: command (kCmdRecordBank1/2), address within the bank (high byte first), the
// count N (0 stands for 256), N data bytes, the 8-bit sum of all the bytes before it.
inline constexpr std::size_t kRecordHeadSize = 4;
inline constexpr std::size_t kMaxRecordData = 256;
inline constexpr std::size_t kMinRecordBody = kRecordHeadSize + 1 + 1;              // 6
inline constexpr std::size_t kMaxRecordBody = kRecordHeadSize + kMaxRecordData + 1; // 261

// The data bytes that a record's count byte (the last of its head) gives: 1 to 256.
constexpr std::size_t RecordDataCount(std::uint8_t countByte) {
    return countByte == 0 ? kMaxRecordData : countByte;
}
// The body length that a record's count byte gives: 6 to 261.
constexpr std::size_t RecordBodyLength(std::uint8_t countByte) {
    return kRecordHeadSize + RecordDataCount(countByte) + 1;
}

// The payload length of a scrambled request, from the first count (at least 1) of its plain
// payload bytes: the command's own length, and for a record its head until the count byte is
// there and its whole body from then on. 0 for a first byte that is no request of the loader.
std::size_t RequestPayloadLength(const std::uint8_t* plain, std::size_t count);

// Two banks of 64 KiB: bank 1 holds firmware addresses 0x00000-0x0FFFF, bank 2 the next 64 KiB.
inline constexpr std::uint32_t kBankSize = 0x10000;
inline constexpr std::size_t kBankCount = 2;
inline constexpr std::uint32_t kFirmwareSize = kBankSize * kBankCount;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// The firmware's information block: the first five bytes of bank 1, "KV" and the three version
// numbers (1.25 is 01 02 05). The module runs its firmware only while the block is intact.
inline constexpr std::array<std::uint8_t, 2> kInfoBlockTag = {0x4B, 0x56};
inline constexpr std::size_t kInfoBlockSize = 5;

// Modules whose version number (1.25 is 125) is this or above are another hardware generation;
// no image of such a version may reach a module of this one.
inline constexpr std::int32_t kFirstUnsupportedVersion = 200;
// A version number as people read it: 125 is "1.25", 207 is "2.07".
std::string VersionNumberText(std::int32_t number);

// A plain record body: command, address (high byte first), count (0 for 256 bytes), data and
// checksum. data holds 1 to 256 bytes.
ByteString RecordBody(std::uint8_t command, std::uint16_t address, const ByteString& data);

// Whether key may carry the record whose scrambled body is given: neither the request frame
// (EE EE 00, the key high byte first, the scrambled body) nor the module's answer frame (EE EE
// 00, the key, 4F 01 scrambled from the key) holds two FF bytes in a row, which the utility's
// reply matcher would take for the start of a plain reply.
bool RecordKeyIsSafe(std::uint16_t key, const ByteString& scrambledBody);

// A record in plain words.
struct TRecordView {
    std::uint8_t Command = 0;
    std::uint16_t Address = 0; // within its bank
    std::uint16_t Count = 0;   // data bytes, 1 to 256
    ByteString Data;
    bool ChecksumOk = false;
};
TRecordView DecodeRecord(const TLDane& record);

// --- The one builder of scrambled frames ----------------------------------------------------

// Writes EE EE 00 kH kL and count payload bytes scrambled from key into frame (at least
// kFrameHeaderSize + count bytes); returns the continued key, the one after the last payload byte.
std::uint16_t BuildScrambledFrame(std::uint8_t* frame, std::uint16_t key,
                                  const std::uint8_t* payload, std::size_t count);
// The same as a new byte string.
ByteString ScrambledFrame(std::uint16_t key, const ByteString& payload,
                          std::uint16_t* continued = nullptr);

// The identification reply of a module whose firmware runs version v[0].v[1]v[2], status its
// status byte: the whole plain frame with its checksum.
ByteString IdentifyReply(std::uint8_t status, const std::array<std::uint8_t, 3>& version);

} // namespace korvo::wire
