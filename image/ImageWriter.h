// Packing firmware into an image file (the image tool's "pack"), and the way back from the
// loader's records to the firmware ("unpack", "inspect"). The loader itself is UDaneBina.
// Any thread; no global state.
#pragma once

#include "image/FirmwareMemory.h"
#include "wire/Wire.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::image {

// --- Texts of the header -------------------------------------------------------------------

// True for a version text of three digits, a blank and two visible characters ("125 EN");
// otherwise false and error says what is wrong.
bool CheckVersionText(const std::string& version, std::string& error);
// The three version numbers of a valid version text: "125 EN" gives 1, 2, 5.
std::array<std::uint8_t, 3> VersionNumbers(const std::string& version);
// True when the firmware starts with the information block of version (4B 56 V1 V2 V3 at
// address 0); otherwise false and error says what is wrong.
bool CheckInfoBlock(const TFirmwareMemory& memory, const std::string& version, std::string& error);

// --- Image bytes -----------------------------------------------------------------------------

// Key and scrambled header, 60 bytes. The texts are padded with blanks to their fields (and cut
// to them); the 30 uninterpreted bytes are zero.
ByteString EncodeHeader(std::uint16_t key, const std::string& version, const std::string& buildTime,
                        const std::string& formatCode = kFormatCode);
// The record body, its key check and its plain view are the wire format's.
using wire::DecodeRecord;
using wire::RecordBody;
using wire::RecordKeyIsSafe;
using wire::TRecordView;
// The body scrambled from key.
ByteString ScrambleBody(std::uint16_t key, const ByteString& plainBody);
// A record as the file stores it: the key, low byte first, and the scrambled body.
ByteString EncodeRecord(std::uint16_t key, const ByteString& plainBody);

// One record to be: its firmware address (0x00000-0x1FFFF) and data.
struct TRecordPlan {
    std::uint32_t Address = 0;
    ByteString Data;
};
// The firmware's runs of consecutive bytes, in address order, cut into records of at most 256
// bytes that do not cross a bank boundary.
std::vector<TRecordPlan> PlanRecords(const TFirmwareMemory& memory);

// A reproducible source of 16-bit keys (splitmix64), the same on every platform and compiler.
class TKeySource {
  public:
    explicit TKeySource(std::uint64_t seed) : FState(seed) {}
    std::uint16_t Next();

  private:
    std::uint64_t FState;
};

struct TPackOptions {
    std::string Version;         // "125 EN"
    std::uint64_t BuildTime = 0; // seconds since 1 January 1970, at most 15 digits
    std::uint64_t Seed = 0;      // the same seed gives the same keys and so the same bytes
};
// The complete image: header, then one record per PlanRecords entry with a safe random key.
// Checks nothing about the firmware or the texts: the caller does (the image tool does).
ByteString PackImage(const TFirmwareMemory& memory, const TPackOptions& options);

// --- Back from records ---------------------------------------------------------------------

// The firmware that the records write (commands 20 and 21 only, each within its bank, no
// address twice). On failure returns false and error names the record (counted from 1).
bool UnpackRecords(const TRecordList& records, TFirmwareMemory& memory, std::string& error);

} // namespace korvo::image
