// The records an engine programs: the information block alone and last, every other byte of the
// image where it stood, the flash the same in the end.
#include "engine/ProgramRecords.h"
#include "image/ImageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace korvo::wire;
using korvo::engine::BuildProgramRecords;
using korvo::image::TFirmwareMemory;

// The key is used as given, with no check here. Records that pass through unchanged must still
// meet the RecordKeyIsSafe check in the test, so a new key has to suit its data.
TLDane Record(std::uint16_t key, std::uint8_t command, std::uint16_t address,
              const ByteString& data) {
    const ByteString body = RecordBody(command, address, data);
    return {key, static_cast<std::uint16_t>(body.size()), korvo::image::ScrambleBody(key, body)};
}

// Neighbouring bytes differ, so data shifted by even one place shows up when the flashes are
// compared. Values wrap past 0xFF.
ByteString Counting(std::uint8_t first, std::size_t count) {
    ByteString bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Both banks as the module's flash holds them after the records, in order, on erased flash.
ByteString Flash(const TRecordList& records) {
    ByteString flash(kFirmwareSize, kErasedByte);
    for (const TLDane& record : records) {
        const TRecordView view = DecodeRecord(record);
        // Bank 2 follows bank 1 in the one buffer, and any command other than bank 1's lands
        // there.
        const std::size_t base = view.Command == kCmdRecordBank1 ? 0 : kBankSize;
        // Programming is an AND, which can only clear bits: a byte programmed twice with different
        // values keeps only the bits common to both.
        for (std::size_t i = 0; i < view.Data.size(); ++i)
            flash[base + view.Address + i] &= view.Data[i];
    }
    return flash;
}

TEST(ProgramRecords, TheBlockGoesAloneAndLastAndTheFlashStaysTheSame) {
    const ByteString block = {0x4B, 0x56, 0x01, 0x02, 0x05};
    const TLDane bank2 = Record(0x0100, kCmdRecordBank2, 0x1234, {0xAA});
    const TLDane later = Record(0x2222, kCmdRecordBank1, 0x0200, Counting(0x30, 40));
    ByteString blockAndMore = block;
    // With the 5 block bytes in front this makes one record of 64 bytes at address 0; cutting the
    // block off leaves 59 bytes at address 5, hence "1:5:59".
    const ByteString more = Counting(0x10, 59);
    blockAndMore.insert(blockAndMore.end(), more.begin(), more.end());
    // The records of this case cover addresses 0-1 and 3-4. The block record must fill address 2
    // with the erased value, which leaves the flash there unchanged.
    ByteString gap = block;
    gap[2] = kErasedByte;
    struct Case {
        const char* Name;
        TRecordList Image;
        std::vector<std::string> Expected; // each record as "bank:address:count", in order
        ByteString Block;                  // the last record's data; empty: no block record
    };
    // Addresses in Expected are decimal: 0x1234 is 4660 and 0x0200 is 512. In the two-record case
    // the second record starts at 3 and gives its first two bytes to the block, so its rest starts
    // at 5.
    const Case cases[] = {
        {"the block alone already",
         {Record(0x4D2A, kCmdRecordBank1, 0, block), bank2},
         {"2:4660:1", "1:0:5"},
         block},
        {"the block inside a longer record",
         {Record(0x1111, kCmdRecordBank1, 0, blockAndMore), later, bank2},
         {"1:5:59", "1:512:40", "2:4660:1", "1:0:5"},
         block},
        {"the block over two records",
         {Record(0x1111, kCmdRecordBank1, 0, {0x4B, 0x56, 0x01}),
          Record(0x3333, kCmdRecordBank1, 3, {0x02, 0x05, 0x77, 0x78}), bank2},
         {"1:5:2", "2:4660:1", "1:0:5"},
         block},
        {"a gap in the block",
         {Record(0x1111, kCmdRecordBank1, 0, {0x4B, 0x56}),
          Record(0x3333, kCmdRecordBank1, 3, {0x02, 0x05})},
         {"1:0:5"},
         gap},
        {"no block at all", {later, bank2}, {"1:512:40", "2:4660:1"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::uint16_t key = 0x4000;
        const auto program = BuildProgramRecords(c.Image, [&] { return key++; });
        std::vector<std::string> shape;
        for (const TLDane& record : program.Records) {
            const TRecordView view = DecodeRecord(record);
            EXPECT_TRUE(view.ChecksumOk);
            EXPECT_TRUE(RecordKeyIsSafe(record.Key, record.Scrambled));
            EXPECT_EQ(record.Length, record.Scrambled.size());
            // The bank number is the command's distance from kCmdRecordBank1 plus one, so it
            // relies on the bank 2 command being the next value.
            shape.push_back(std::to_string(view.Command - kCmdRecordBank1 + 1) + ":" +
                            std::to_string(view.Address) + ":" + std::to_string(view.Count));
        }
        EXPECT_EQ(shape, c.Expected);
        EXPECT_EQ(program.BlockLast, !c.Block.empty());
        if (!c.Block.empty()) {
            EXPECT_EQ(DecodeRecord(program.Records.back()).Data, c.Block);
        }
        EXPECT_EQ(Flash(program.Records), Flash(c.Image));
        // The image's records that need no change go out as they are.
        const auto holds = [](const TRecordList& records, const TLDane& record) {
            // Key and scrambled bytes must both match, so a record encoded again under a new key
            // fails even if its data is the same.
            return std::any_of(records.begin(), records.end(), [&](const TLDane& r) {
                return r.Key == record.Key && r.Scrambled == record.Scrambled;
            });
        };
        for (const TLDane& record : {later, bank2}) {
            // Not every case's image contains both records; the gap case has neither.
            if (holds(c.Image, record)) {
                EXPECT_TRUE(holds(program.Records, record));
            }
        }
    }
}

} // namespace
