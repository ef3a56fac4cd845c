// The layout of a firmware image file. Used by the loader, the image writer, the image tool and
// the tests. What the file shares with the module's loader (the record body, the banks, the
// frames a record travels in) is the wire format's, protocol/Wire.h, named here as the image
// code reads it.
#pragma once

#include "protocol/Wire.h"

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
using wire::kMaxRecordBody;
using wire::kMaxRecordData;
using wire::kMinRecordBody;
using wire::kRecordHeadSize;

// The largest file two banks can give: every firmware byte in a record of its own. A larger
// file is refused before it is read.
inline constexpr std::size_t kMaxImageSize =
    kRecordsOffset + wire::kFirmwareSize * (kKeySize + wire::kMinRecordBody);

// The message of a damaged image, shown as it stands.
inline constexpr char kNotValidMessage[] = "Selected file is not valid for";
// The name of the built-in image in messages; the program hands its bytes to the loader.
inline constexpr char kBuiltinResourceName[] = "RC_DANE";

// --- Flash and the module's loader, as the wire format gives them -------------------------------

using wire::kBankCount;
using wire::kBankSize;
using wire::kErasedByte;
using wire::kFirmwareSize;
using wire::kInfoBlockSize;
using wire::kRecordAnswer;
using wire::kScrambledFrameStart;
// The record commands: write the record's data into bank 1 or bank 2.
inline constexpr std::uint8_t kWriteBank1 = wire::kCmdRecordBank1;
inline constexpr std::uint8_t kWriteBank2 = wire::kCmdRecordBank2;
// The utility's reply matcher takes two of these in a row for the start of a plain reply; no
// frame of a record may hold them.
inline constexpr std::uint8_t kPlainReplyMarker = wire::kPlainMarkerByte;
// The firmware's information block starts with "KV".
inline constexpr const std::array<std::uint8_t, 2>& kInfoBlockMagic = wire::kInfoBlockTag;

} // namespace korvo::image
