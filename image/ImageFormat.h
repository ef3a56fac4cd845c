// The layout of a firmware image file and the values it shares with the module's
// loader. Used by the loader, the image writer, the image tool and
// the tests; the scrambler's own constants live in tools/KorvoConstants.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvo::image {

// --- The image file ----------------------------------------------------------------------------

// Plain 16-bit keys in the file stand low byte first.
inline constexpr std::size_t kKeySize = 2;
// The header after its key: 58 scrambled bytes, positions 1 to 58.
inline constexpr std::size_t kHeaderSize = 58;
// Key and header: the records start at this offset.
inline constexpr std::size_t kRecordsOffset = kKeySize + kHeaderSize;

// Header fields by position (counted from 1) and size.
inline constexpr std::size_t kVersionPos = 1, kVersionSize = 10;
inline constexpr std::size_t kBuildTimePos = 11, kBuildTimeSize = 15;
inline constexpr std::size_t kFormatPos = 26, kFormatSize = 2;
inline constexpr std::size_t kHeaderChecksumPos = 58; // the sum of positions 1 to 57

// The header's texts are padded with blanks by the image tool (and by the 80-byte test image).
inline constexpr char kFieldPad = ' ';
// The only format code the utility runs with; the loader accepts any zero number.
inline constexpr char kFormatCode[] = "00";

// A record body (plain): command, address high, address low, count N (0 means 256), N data
// bytes, checksum. It takes N + 5 bytes; the record in the file adds its 2-byte key.
inline constexpr std::size_t kRecordHeadSize = 4;
inline constexpr std::size_t kMaxRecordData = 256;
inline constexpr std::size_t kMinRecordBody = kRecordHeadSize + 1 + 1;              // 6
inline constexpr std::size_t kMaxRecordBody = kRecordHeadSize + kMaxRecordData + 1; // 261

// The message of a damaged image, shown as it stands.
inline constexpr char kNotValidMessage[] = "Selected file is not valid for";
// The name of the built-in image in messages; the program hands its bytes to the loader.
inline constexpr char kBuiltinResourceName[] = "RC_DANE";

// --- Flash and the module's loader ------------------------------------------

// Two banks of 64 KiB: bank 1 holds firmware addresses 0x00000-0x0FFFF, bank 2 0x10000-0x1FFFF.
inline constexpr std::uint32_t kBankSize = 0x10000;
inline constexpr std::size_t kBankCount = 2;
inline constexpr std::uint32_t kFirmwareSize = kBankSize * kBankCount;
// Erased flash.
inline constexpr std::uint8_t kErasedByte = 0xFF;

// The record commands: write the record's data into bank 1 or bank 2.
inline constexpr std::uint8_t kWriteBank1 = 0x20;
inline constexpr std::uint8_t kWriteBank2 = 0x21;

// Every scrambled frame, request or answer, starts with these bytes and then the key, high byte
// first.
inline constexpr std::array<std::uint8_t, 3> kScrambledFrameStart = {0xEE, 0xEE, 0x00};
// The loader's plain answer to a record, scrambled from the record's own key.
inline constexpr std::array<std::uint8_t, 2> kRecordAnswer = {0x4F, 0x01};
// The utility's reply matcher takes two of these in a row for the start of a plain reply,
// wherever they stand; no frame of a record may hold them.
inline constexpr std::uint8_t kPlainReplyMarker = 0xFF;

// The firmware's information block: the first five bytes of bank 1, "KV" and the three version
// numbers (version 1.25 is 01 02 05). The module runs its firmware only while the block is intact.
inline constexpr std::array<std::uint8_t, 2> kInfoBlockMagic = {0x4B, 0x56};
inline constexpr std::size_t kInfoBlockSize = 5;

} // namespace korvo::image
