// The built-in image RC_DANE: linking korvo_rc_dane compiles the packed image into the program,
// the loader takes it for an empty path once the program hands it over, and it holds exactly the
// firmware of resources/firmware.hex, packed the same way by every build.
#include "resources/BuiltinImage.h"
#include "image/FileIo.h"
#include "image/ImageFormat.h"
#include "image/ImageWriter.h"
#include "image/IntelHex.h"
#include "image/UDaneBina.h"
#include "resources/RcDane.h"
#include "tests/image/TestImages.h"

#include <gtest/gtest.h>

using namespace korvo::image;

namespace {

ByteString BuiltFile() {
    ByteString bytes;
    std::string reason;
    EXPECT_TRUE(ReadFileBytes(korvo::builtin::kImagePath, bytes, reason)) << reason;
    return bytes;
}

// 64-bit FNV-1a: the built-in image's bytes, pinned so that a change of the packing (a key
// source that differs between compilers, a field padded differently) cannot pass unseen.
std::uint64_t Fnv1a(const ByteString& bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (std::uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001B3ULL;
    return hash;
}

class BuiltinImage : public ::testing::Test {
  protected:
    void SetUp() override { FirmWare.SetBuiltinImage(korvo::builtin::RcDane()); }

    TFirmWare FirmWare;
    testimages::RecordingHandler Shown{FirmWare};
};

TEST_F(BuiltinImage, TheProgramCarriesTheBuiltImage) {
    const auto bytes = korvo::builtin::RcDane();
    EXPECT_EQ(ByteString(bytes.begin(), bytes.end()), BuiltFile());
}

TEST_F(BuiltinImage, LoadsForAnEmptyPathWithVersion125) {
    ASSERT_TRUE(FirmWare.LoadImage(""));
    EXPECT_TRUE(Shown.Messages.empty());
    const TImageHeader header = FirmWare.GetHeader();
    EXPECT_EQ(header.FSource, 1);
    EXPECT_EQ(header.FFileName, "");
    EXPECT_EQ(header.FVersion.Text(), "125 EN");
    EXPECT_EQ(CaptionVersion(header.FVersion), "1.25 EN");
    EXPECT_EQ(header.FBuildTime, std::to_string(korvo::builtin::kBuildTime));
    EXPECT_EQ(header.FFormatCode, "00");
    ASSERT_TRUE(RecordList);
    EXPECT_EQ(RecordList->size(), 129u);
}

TEST_F(BuiltinImage, APathWithoutAFileFallsBackToIt) {
    ASSERT_TRUE(FirmWare.LoadImage("/nonexistent/korvo/image.bin"));
    EXPECT_EQ(FirmWare.GetHeader().FSource, 1);
    EXPECT_EQ(FirmWare.GetHeader().FFileName, "");
}

TEST_F(BuiltinImage, HoldsTheFirmwareOfTheHexFile) {
    ASSERT_TRUE(FirmWare.LoadImage(""));
    TFirmwareMemory unpacked;
    std::string error;
    ASSERT_TRUE(UnpackRecords(*RecordList, unpacked, error)) << error;
    const auto banks = FirmwareBanksFromHexFile(korvo::builtin::kHexPath, &error);
    ASSERT_TRUE(banks) << error;
    EXPECT_EQ(unpacked.Banks(), *banks);

    // About 32 KiB over both banks, led by the information block of version 1.25.
    EXPECT_EQ(unpacked.Count(), 32768u);
    EXPECT_EQ(ByteString((*banks)[0].begin(), (*banks)[0].begin() + 5),
              (ByteString{0x4B, 0x56, 0x01, 0x02, 0x05}));
    EXPECT_TRUE(unpacked.Has(kBankSize));
    EXPECT_TRUE(unpacked.Has(kBankSize - 1));
}

TEST_F(BuiltinImage, RecordsKeepToTheRulesOfImageFiles) {
    ASSERT_TRUE(FirmWare.LoadImage(""));
    std::uint32_t next = 0;
    for (const TLDane& record : *RecordList) {
        const TRecordView view = DecodeRecord(record);
        EXPECT_TRUE(view.ChecksumOk);
        EXPECT_TRUE(view.Command == kCmdRecordBank1 || view.Command == kCmdRecordBank2);
        EXPECT_LE(view.Address + view.Count, kBankSize) << "crosses the bank boundary";
        const std::uint32_t address =
            (view.Command == kCmdRecordBank2 ? kBankSize : 0) + view.Address;
        EXPECT_GE(address, next) << "records in address order";
        next = address + view.Count;
        EXPECT_TRUE(RecordKeyIsSafe(record.Key, record.Scrambled)) << std::hex << record.Key;
    }
}

TEST_F(BuiltinImage, EveryBuildPacksTheSameBytes) {
    TFirmwareMemory memory;
    std::string error;
    ASSERT_TRUE(ReadIntelHexFile(korvo::builtin::kHexPath, memory, error)) << error;
    TPackOptions options;
    options.Version = korvo::builtin::kVersion;
    options.BuildTime = korvo::builtin::kBuildTime;
    options.Seed = korvo::builtin::kSeed;
    const ByteString built = BuiltFile();
    EXPECT_EQ(PackImage(memory, options), built);
    // Change on purpose only together with firmware.hex or the packing settings.
    EXPECT_EQ(built.size(), 33731u);
    EXPECT_EQ(Fnv1a(built), 0xD2CA4A9AE5EE6016ULL) << std::hex << Fnv1a(built);
}

} // namespace
