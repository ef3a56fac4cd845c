// Values of the simulated module: its flash layout, its loader's commands and its timings.
// The values the utility shares with the module live in tools/KorvoConstants.h.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Flash: two banks; bank 1 holds firmware addresses 0x00000-0x0FFFF, bank 2 the next 64 KiB.
inline constexpr std::size_t kBankSize = 0x10000;
inline constexpr std::size_t kFlashSize = 2 * kBankSize;
inline constexpr std::uint8_t kErased = 0xFF; // erasing sets every bit

// The firmware's information block at the start of bank 1: "KV" and the three version digits.
inline constexpr std::array<std::uint8_t, 2> kInfoTag = {0x4B, 0x56};
inline constexpr std::size_t kInfoSize = 5;
inline constexpr int kMaxVersionDigit = 9; // a version is X.YZ, one decimal digit each

// Frame markers: plain frames start FF FF, scrambled ones EE EE 00 and a 16-bit key.
inline constexpr std::uint8_t kPlainMark = 0xFF;
inline constexpr std::uint8_t kScrambledMark = 0xEE;
inline constexpr std::size_t kScrambledHeader = 5; // EE EE 00 kH kL

// Plain requests of the firmware (normal mode); anything else there is ignored.
inline constexpr std::array<std::uint8_t, 5> kProbe = {0xFF, 0xFF, 0x00, 0x80, 0x7E};
inline constexpr std::array<std::uint8_t, 5> kEnterLoader = {0xFF, 0xFF, 0x02, 0x0E, 0x0E};
inline constexpr std::uint8_t kIdentReplyLength = 0x08; // length byte n of the 12-byte reply
inline constexpr std::uint8_t kIdentReplyCode = 0x80;

// First plain payload byte of a scrambled request: the command.
inline constexpr std::uint8_t kCmdChallenge = 0x4B;
inline constexpr std::uint8_t kCmdEraseBank1 = 0x01;
inline constexpr std::uint8_t kCmdEraseBank2 = 0x02;
inline constexpr std::uint8_t kCmdProgramStart = 0x12;
inline constexpr std::uint8_t kCmdRecordBank1 = 0x20;
inline constexpr std::uint8_t kCmdRecordBank2 = 0x21;
inline constexpr std::uint8_t kCmdProgramEnd = 0x45;
inline constexpr std::uint8_t kCmdFinish = 0x10;

inline constexpr std::uint8_t kEraseDone = 0x03;      // second byte of the erase answer
inline constexpr std::uint8_t kProgramEndTail = 0x4E; // "N" of "EN"
inline constexpr std::array<std::uint8_t, 2> kRecordAnswer = {0x4F, 0x01};
inline constexpr std::size_t kRecordHead = 4; // command, address high, address low, count
inline constexpr int kCountZeroMeans = 256;   // a record's count byte 0 stands for 256 bytes

// The loader drops a frame whose bytes are further apart than this.
inline constexpr milliseconds kInterByteLimit{100};

// Timings of a real module.
inline constexpr microseconds kWireByteTime{1042};  // 10 bits at 9600 bit/s
inline constexpr milliseconds kRestartTime{200};    // into the loader, or into the firmware
inline constexpr milliseconds kEraseTime{1500};     // one bank
inline constexpr milliseconds kRecordBaseTime{5};   // writing a record, after its last byte
inline constexpr microseconds kRecordByteTime{100}; // ... plus this per data byte
inline constexpr milliseconds kAnswerTime{2};       // any other answer, after the last byte
// Fast timing waits for nothing but the erase, so that a client still sees a slow request.
inline constexpr milliseconds kFastEraseTime{50};

} // namespace sim
