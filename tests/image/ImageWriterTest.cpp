// Intel HEX reading and writing, and packing firmware into image bytes.
#include "image/ImageWriter.h"
#include "image/ImageFormat.h"
#include "image/IntelHex.h"
#include "tests/image/TestImages.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvo::image;

namespace {

// The sample mixes what the reader must put up with (CRLF, a blank line, spaces around a record)
// with what it must interpret. The two start address records carry four bytes each that must not
// land in memory: the expected count of 8 is 4 + 2 + 2 bytes from the three data records alone.
TEST(IntelHex, ReadsDataAndAddressRecords) {
    // A segment base is the value times 16 (0x1000 gives 0x10000), a linear base the value shifted
    // left by 16 bits (0x0001 gives 0x10000). The later base has to replace the earlier one: added
    // together they would put offset FFFE at 0x2FFFE, outside the firmware.
    const std::string text = ":0400100001020304E2\r\n"
                             "\n"
                             ":020000021000EC\n"     // segment 0x1000: base 0x10000
                             ":02000000AABB99\n"     // 0x10000
                             ":0400000300001000E9\n" // start segment address: skipped
                             ":020000040001F9\n"     // linear base 0x10000
                             ":02FFFE00CCDD58\n"     // 0x1FFFE, 0x1FFFF
                             ":04000005000000F007\n" // start linear address: skipped
                             "  :00000001FF  \n";
    TFirmwareMemory memory;
    std::string error;
    ASSERT_TRUE(ReadIntelHex(text, memory, error)) << error;
    EXPECT_EQ(memory.Count(), 8u);
    EXPECT_EQ(memory.At(0x10), 0x01);
    EXPECT_EQ(memory.At(0x13), 0x04);
    EXPECT_EQ(memory.At(0x10000), 0xAA);
    EXPECT_EQ(memory.At(0x10001), 0xBB);
    EXPECT_EQ(memory.At(0x1FFFE), 0xCC);
    EXPECT_EQ(memory.At(0x1FFFF), 0xDD);
    // The first record ends at 0x13, so the next address must still count as unset.
    EXPECT_FALSE(memory.Has(0x14));
    // Banks() cuts the firmware at 64 KiB and fills addresses that were never set with FF: 0x0F
    // reads as FF, and 0x1FFFF becomes offset FFFF of the second bank.
    const TBanks banks = memory.Banks();
    EXPECT_EQ(banks[0].size(), kBankSize);
    EXPECT_EQ(banks[0][0x0F], 0xFF);
    EXPECT_EQ(banks[0][0x10], 0x01);
    EXPECT_EQ(banks[1][0], 0xAA);
    EXPECT_EQ(banks[1][0xFFFF], 0xDD);
}

// A record that runs past offset FFFF wraps to the start of its segment under a segment base,
// and goes on into the next 64 KiB under a linear base.
TEST(IntelHex, OffsetsWrapOnlyWithinASegment) {
    // The same offset FFFE is used under both kinds of base. Under the segment base 0x08000 the
    // third byte has offset 0x10000, which wraps to 0 and lands at 0x08000; under the linear base
    // 0 it goes on to 0x10000.
    const std::string text = ":020000020800F4\n"     // segment 0x0800: base 0x08000
                             ":04FFFE0001020304F5\n" // 0x17FFE, 0x17FFF, 0x08000, 0x08001
                             ":020000040000FA\n"     // linear base 0
                             ":04FFFE0005060708E5\n" // 0x0FFFE, 0x0FFFF, 0x10000, 0x10001
                             ":00000001FF\n";
    TFirmwareMemory memory;
    std::string error;
    ASSERT_TRUE(ReadIntelHex(text, memory, error)) << error;
    // Eight distinct addresses: a wrong wrap would move bytes to other addresses, which the table
    // below catches.
    EXPECT_EQ(memory.Count(), 8u);
    const std::pair<std::uint32_t, std::uint8_t> expected[] = {
        {0x17FFE, 1}, {0x17FFF, 2}, {0x08000, 3}, {0x08001, 4},
        {0x0FFFE, 5}, {0x0FFFF, 6}, {0x10000, 7}, {0x10001, 8}};
    for (const auto& [address, value] : expected) {
        ASSERT_TRUE(memory.Has(address)) << std::hex << address;
        EXPECT_EQ(memory.At(address), value) << std::hex << address;
    }
}

TEST(IntelHex, BadInputIsRefusedWithTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Appended to most cases so that the fault under test is the only one in the text, not a
    // missing end record as well.
    const std::string eof = ":00000001FF\n";
    // Records that test something other than the checksum carry a correct one where they are
    // complete: the count case sums to 1F, so E1 is right and only the count of 5 is wrong.
    // Address errors name the first bad byte, not the start of the record: two bytes from 0x1FFFF
    // are reported at 0x20000. Equal data given twice is still an overlap. The binary case passes
    // its length of 6 because its two zero bytes would otherwise end the string.
    const std::vector<Case> cases = {
        {"no colon", "0400100001020304E2\n" + eof, "line 1: does not start with ':'"},
        {"not hex", ":04001000010203G4E2\n" + eof,
         "line 1: malformed record: 'G' is not a "
         "hexadecimal digit"},
        {"a byte that does not print", ":04001000010203\3774E2\n" + eof,
         "line 1: malformed record: '\\xFF' is not a hexadecimal digit"},
        {"a carriage return inside", ":0400100001\r20304E2\n" + eof,
         "line 1: malformed record: '\\x0D' is not a hexadecimal digit"},
        {"odd digits", ":0400100001020304E\n" + eof,
         "line 1: malformed record: an odd number of hexadecimal digits"},
        {"too short", ":00000001\n" + eof, "line 1: malformed record: too short"},
        {"count", ":0500100001020304E1\n" + eof,
         "line 1: malformed record: byte count 5 but 4 data bytes on the line"},
        {"checksum", "\n:0400100001020304E3\n" + eof,
         "line 2: checksum error: the line says 0xE3, its bytes give 0xE2"},
        {"type", ":00000006FA\n" + eof, "line 1: unknown record type 06"},
        {"linear count", ":0300000400010AEE\n" + eof,
         "line 1: record type 04 must carry 2 data bytes, not 3"},
        {"eof count", ":01000001FFFF\n", "line 1: record type 01 must carry 0 data bytes, not 1"},
        {"outside", ":020000040002F8\n:0100000011EE\n" + eof,
         "line 2: data at 0x20000 lies outside the two banks (0x00000-0x1FFFF)"},
        {"outside by a segment", ":02000002F0000C\n:0100000011EE\n" + eof,
         "line 2: data at 0xF0000 lies outside the two banks (0x00000-0x1FFFF)"},
        {"running over the end", ":020000040001F9\n:02FFFF001122CD\n" + eof,
         "line 2: data at 0x20000 lies outside the two banks (0x00000-0x1FFFF)"},
        {"overlap", ":0400100001020304E2\n:02001300AABB86\n" + eof,
         "line 2: data at 0x00013 overlaps data given on line 1"},
        {"same data twice", ":0100100001EE\n:0100100001EE\n" + eof,
         "line 2: data at 0x00010 overlaps data given on line 1"},
        {"no end", ":0400100001020304E2\n",
         "no end-of-file record (:00000001FF): the file may "
         "be cut short"},
        {"empty", "", "no end-of-file record (:00000001FF): the file may be cut short"},
        {"after the end", eof + ":0100100001EE\n",
         "line 2: more records after the end-of-file record of line 1"},
        {"binary",
         std::string("\x7F"
                     "ELF\0\0",
                     6),
         "line 1: does not start with ':'"},
    };
    for (const Case& c : cases) {
        // New for each case, so that bytes read before one case failed cannot show up as an
        // overlap in the next.
        TFirmwareMemory memory;
        std::string error;
        EXPECT_FALSE(ReadIntelHex(c.text, memory, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// Errors of the file functions start with the path or contain it, while the text reader alone
// knows only line numbers. The bad file is an end record whose checksum should be FF, since its
// bytes sum to 01.
TEST(IntelHex, FilesNameThemselvesInErrors) {
    testimages::TempDir dir;
    TFirmwareMemory memory;
    std::string error;
    EXPECT_FALSE(ReadIntelHexFile(dir.File("none.hex"), memory, error));
    EXPECT_EQ(error, "cannot read " + dir.File("none.hex") + ": No such file or directory");
    const std::string bad = dir.WriteText("bad.hex", ":00000001FE\n");
    EXPECT_FALSE(ReadIntelHexFile(bad, memory, error));
    EXPECT_EQ(error, bad + ": line 1: checksum error: the line says 0xFE, its bytes give 0xFF");
    EXPECT_FALSE(FirmwareBanksFromHexFile(bad, &error));
    // The error argument may be left out; failure then shows only in the empty result.
    EXPECT_FALSE(FirmwareBanksFromHexFile(bad));
}

TEST(IntelHex, WritingAndReadingGiveTheSameFirmware) {
    // A fixed seed, and mt19937 gives the same numbers with every standard library, so a failure
    // can be repeated.
    std::mt19937 random(7);
    TFirmwareMemory memory;
    for (int run = 0; run < 40; ++run) {
        // Up to 40 runs of 0 to 699 bytes at random places, cut off at the end of the firmware.
        // Runs may overlap, in which case the later bytes replace the earlier ones, and the gaps
        // between them must survive the round trip too.
        const std::uint32_t start = random() % kFirmwareSize;
        const std::uint32_t size = random() % 700;
        for (std::uint32_t a = start; a < start + size && a < kFirmwareSize; ++a)
            memory.Set(a, static_cast<std::uint8_t>(random()));
    }
    memory.Set(kBankSize - 1, 0x12); // across the bank boundary
    memory.Set(kBankSize, 0x34);
    memory.Set(kFirmwareSize - 1, 0x56);
    const std::string text = WriteIntelHex(memory);
    TFirmwareMemory back;
    std::string error;
    ASSERT_TRUE(ReadIntelHex(text, back, error)) << error;
    // Compares the two memories as a whole, the counterpart of the write above.
    EXPECT_TRUE(back == memory);
    // The byte at 0x0FFFF guarantees data in the first 64 KiB, so the text opens with linear base
    // 0. Firmware without data gets no base record, just the end record.
    EXPECT_EQ(text.substr(0, 16), ":020000040000FA\n");
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    EXPECT_EQ(WriteIntelHex(TFirmwareMemory()), ":00000001FF\n");
}

TEST(ImageWriter, ReproducesTheEightyByteImage) {
    const ByteString& image = testimages::Image80();
    // The 80 bytes are a header of 60, a record of 12 and a record of 8. Each record takes two
    // bytes more than its body, and a body is five bytes more than its data: 5 data bytes give a
    // body of 10 and a record of 12, 1 data byte gives 6 and 8.
    EXPECT_EQ(EncodeHeader(0x1234, "125 EN", "1765843200"),
              ByteString(image.begin(), image.begin() + 60));
    EXPECT_EQ(
        EncodeRecord(0x4D2A, RecordBody(kCmdRecordBank1, 0x0000, {0x4B, 0x56, 0x01, 0x02, 0x05})),
        ByteString(image.begin() + 60, image.begin() + 72));
    EXPECT_EQ(EncodeRecord(0x0100, RecordBody(kCmdRecordBank2, 0x1234, {0xAA})),
              ByteString(image.begin() + 72, image.end()));
}

TEST(ImageWriter, RecordBodiesCount256AsZero) {
    // The body is command, address high byte, address low byte, count, data and a sum: 4 + 256 + 1
    // = 261 bytes. A count of 256 does not fit its byte and is written as 0.
    const ByteString body = RecordBody(kCmdRecordBank2, 0xFF00, ByteString(256, 1));
    ASSERT_EQ(body.size(), 261u);
    EXPECT_EQ(body[0], 0x21);
    EXPECT_EQ(body[1], 0xFF);
    EXPECT_EQ(body[2], 0x00);
    EXPECT_EQ(body[3], 0x00);
    // The sum keeps only its low byte: 0x21 + 0xFF + 256 data bytes of 1 is 0x220, stored as 0x20.
    EXPECT_EQ(body[260], static_cast<std::uint8_t>(0x21 + 0xFF + 256));
}

TEST(ImageWriter, KeySafetyLooksAtTheRequestAndTheAnswer) {
    // The answer to a record under key 1234 is EE EE 00 12 34 E4 D9.
    EXPECT_EQ(ScrambleBody(0x1234, {0x4F, 0x01}), (ByteString{0xE4, 0xD9}));
    // The second argument is the body as scrambled. Two neighbouring FF bytes are refused wherever
    // they fall in the sequence key high byte, key low byte, body.
    EXPECT_TRUE(RecordKeyIsSafe(0x1234, {0x00, 0x01}));
    EXPECT_FALSE(RecordKeyIsSafe(0xFFFF, {0x00, 0x01}));       // the key itself
    EXPECT_FALSE(RecordKeyIsSafe(0x12FF, {0xFF, 0x01}));       // key low byte and first body byte
    EXPECT_FALSE(RecordKeyIsSafe(0x1234, {0x00, 0xFF, 0xFF})); // inside the body
    // The FF bytes are there but not side by side: the sequence is FF 12 FF 01.
    EXPECT_TRUE(RecordKeyIsSafe(0xFF12, {0xFF, 0x01}));

    // Some key gives an answer that holds FF FF; find one and check it is refused.
    int refusedForTheAnswer = 0;
    // The counter is wider than a key on purpose: a 16-bit one would wrap from FFFF to 0 and the
    // loop would not end.
    for (std::uint32_t key = 0; key < 0x10000; ++key) {
        const ByteString answer = ScrambleBody(static_cast<std::uint16_t>(key), {0x4F, 0x01});
        // A pair can arise within the two scrambled answer bytes, or between the key's low byte
        // and the first of them, because the key stands right before them in the answer.
        const bool twoFF =
            (answer[0] == 0xFF && answer[1] == 0xFF) || ((key & 0xFF) == 0xFF && answer[0] == 0xFF);
        if (twoFF) {
            ++refusedForTheAnswer;
            // The request body is a single 00, so apart from key FFFF the refusal can come only
            // from the answer.
            EXPECT_FALSE(RecordKeyIsSafe(static_cast<std::uint16_t>(key), {0x00})) << key;
        }
    }
    // Without this the test would pass even if no key ever reached the check inside the loop.
    EXPECT_GT(refusedForTheAnswer, 0);
}

TEST(ImageWriter, PlansRecordsInAddressOrderWithinTheBanks) {
    // The high addresses are set first and the low ones afterwards, so the expected order has to
    // come from the planning. A byte set to 0 counts as data; what ends a record is an address
    // that was never set.
    TFirmwareMemory memory;
    for (std::uint32_t a = 0x0FFF0; a < 0x10230; ++a) // 16 bytes in bank 1, 0x230 in bank 2
        memory.Set(a, 0);
    memory.Set(0x00005, 1);
    memory.Set(0x00006, 2);
    memory.Set(0x00100, 3);
    const auto plans = PlanRecords(memory);
    std::vector<std::pair<std::uint32_t, std::size_t>> got;
    for (const auto& plan : plans)
        got.emplace_back(plan.Address, plan.Data.size());
    // A gap, the bank boundary and the limit of 256 bytes each start a new record. The 0x230 bytes
    // of the second bank split into 256 + 256 + 0x30, and the run from 0x0FFF0 is cut at 0x10000
    // although its data goes on.
    EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0x00005, 2},
                                                                       {0x00100, 1},
                                                                       {0x0FFF0, 16},
                                                                       {0x10000, 256},
                                                                       {0x10100, 256},
                                                                       {0x10200, 0x30}}));
}

TEST(ImageWriter, PackedImagesLoadAndUnpackToTheSameFirmware) {
    testimages::TempDir dir;
    std::mt19937 random(11);
    TFirmwareMemory memory;
    for (std::uint32_t a = 0; a < kFirmwareSize; ++a) // full banks, many FF FF pairs
        memory.Set(a, random() % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(random()));
    TPackOptions options;
    options.Version = "199 XY";
    // Too large for 32 bits, so a build time cut short on its way through the header would show.
    options.BuildTime = 123456789012345ULL;
    options.Seed = 42;
    const ByteString image = PackImage(memory, options);
    EXPECT_EQ(image, PackImage(memory, options)) << "the seed decides the keys";
    options.Seed = 43;
    EXPECT_NE(image, PackImage(memory, options));

    TFirmWare firmware;
    // Attached before the load so that messages during it are recorded; the last check expects
    // none.
    testimages::RecordingHandler shown(firmware);
    ASSERT_TRUE(firmware.LoadImage(dir.Write("full.img", image)));
    EXPECT_EQ(firmware.GetHeader().FVersion.Text(), "199 XY");
    EXPECT_EQ(firmware.GetHeader().FBuildTime, "123456789012345");
    // LoadImage leaves its records in the global RecordList. Full firmware of 0x20000 bytes in
    // records of 256 makes 512.
    EXPECT_EQ(RecordList->size(), 512u);
    // The data is rich in FF bytes, so the packer has to choose its keys with care; this checks
    // each key against the scrambled body it was used for.
    for (const TLDane& record : *RecordList)
        EXPECT_TRUE(RecordKeyIsSafe(record.Key, record.Scrambled));
    TFirmwareMemory back;
    std::string error;
    ASSERT_TRUE(UnpackRecords(*RecordList, back, error)) << error;
    EXPECT_TRUE(back == memory);
    EXPECT_TRUE(shown.Messages.empty());
}

TEST(ImageWriter, UnpackRefusesRecordsThatNoModuleTakes) {
    struct Case {
        const char* name;
        std::vector<ByteString> bodies;
        std::string error;
    };
    // RecordBody supplies a correct sum in each case, so the refusal comes from the content. The
    // bank message gives the address within the bank: 0xFFFF, not 0x1FFFF, although the command is
    // for bank 2. The overlap message names the first shared address, 1, and the earlier record.
    const std::vector<Case> cases = {
        {"command",
         {RecordBody(0x30, 0, {1})},
         "record 1: command 30 is neither 20 (write bank 1) nor 21 (write bank 2)"},
        {"bank",
         {RecordBody(kCmdRecordBank2, 0xFFFF, {1, 2})},
         "record 1: its data leaves the bank (address 0x0FFFF, 2 bytes)"},
        {"overlap",
         {RecordBody(kCmdRecordBank1, 0, {1, 2}), RecordBody(kCmdRecordBank1, 1, {3})},
         "record 2: data at 0x00001 overlaps record 1"},
    };
    for (const Case& c : cases) {
        TRecordList records;
        for (const ByteString& body : c.bodies)
            records.push_back(
                TLDane{7, static_cast<std::uint16_t>(body.size()), ScrambleBody(7, body)});
        TFirmwareMemory memory;
        std::string error;
        EXPECT_FALSE(UnpackRecords(records, memory, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(ImageWriter, VersionTextsAndInformationBlocks) {
    std::string error;
    // Three digits, one space, then two printable ASCII characters that are not spaces, six bytes
    // in all. The last bad text has the right length in bytes, but its final two form one
    // character outside ASCII.
    for (const char* good : {"125 EN", "000 00", "999 ~!"})
        EXPECT_TRUE(CheckVersionText(good, error)) << good;
    for (const char* bad : {"", "125EN", "12 EN", "125 E", "125 EN ", "1a5 EN", "125_EN", "125  N",
                            "125 E\t", "125 \xC3\xA9"})
        EXPECT_FALSE(CheckVersionText(bad, error)) << bad;
    // The digits become numbers, not character codes: '1' gives 1, not 0x31.
    EXPECT_EQ(VersionNumbers("125 EN"), (std::array<std::uint8_t, 3>{1, 2, 5}));

    TFirmwareMemory memory;
    EXPECT_FALSE(CheckInfoBlock(memory, "125 EN", error));
    // Bytes that were never set appear as -- and not as FF, so an absent block can be told from a
    // wrong one.
    EXPECT_EQ(error, "the firmware's information block at 0x00000 is -- -- -- -- --, but version "
                     "\"125 EN\" needs 4B 56 01 02 05");
    const ByteString block = {0x4B, 0x56, 0x01, 0x02, 0x05};
    for (std::uint32_t a = 0; a < block.size(); ++a)
        memory.Set(a, block[a]);
    EXPECT_TRUE(CheckInfoBlock(memory, "125 EN", error));
    // Only the last digit differs: 126 needs 06 where the block holds 05.
    EXPECT_FALSE(CheckInfoBlock(memory, "126 EN", error));
}

} // namespace
