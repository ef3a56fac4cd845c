// The image loader against the 80-byte image that the module's loader agrees on and the edge
// cases of the format, with images built by hand (TestImages.h). This program carries no built-in
// image of its own: tests hand the loader one where they need it.
#include "image/ImageFormat.h"
#include "image/UDaneBina.h"
#include "tests/image/TestImages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace testimages;

namespace {

// The text is a whole message, compared for equality and not as a prefix. The tests for damage,
// size and kind of failure all expect exactly this string, while the reason for a refusal is kept
// apart in FailureDetail.
const std::string kNotValid = "Selected file is not valid for";

// One record, so that an image of the header under test is one the loader may take.
ByteString OneRecord() {
    // One data byte gives a record of 8 bytes in the file: a 2-byte key and 6 scrambled bytes.
    // Without a record, even a correct header is refused with "the image holds no records", which
    // would hide what a header test looks at.
    return Record(0x0777, 0x21, 0x0000, {0x55});
}

// Each test gets a new directory, loader and message recorder, but RecordList is no member of this
// fixture. It lies outside and is replaced by loads, so a test that needs it empty at the start
// has to reset it itself.
class Loader : public ::testing::Test {
  protected:
    // Goes through a real file, so the path handling and the file read are tested along with the
    // format. Calls that give no name use the same file name, and FFileName then tells such loads
    // apart by nothing.
    bool Load(const ByteString& image, const std::string& name = "image.bin") {
        return FirmWare.LoadImage(Dir.Write(name, image));
    }
    // Dereferences RecordList without a check. It is null after a load that fails at the header or
    // the format code, so call this only after an ASSERT on the load or on RecordList.
    const TRecordList& Records() const { return *RecordList; }

    TempDir Dir;
    TFirmWare FirmWare;
    // Must stay below FirmWare: members are built in the order they are declared, and this one is
    // given the loader when it is built.
    RecordingHandler Shown{FirmWare};
};

TEST_F(Loader, TheEightyByteImageLoadsExactly) {
    const std::string path = Dir.Write("image80.bin", Image80());
    ASSERT_TRUE(FirmWare.LoadImage(path));
    EXPECT_TRUE(Shown.Messages.empty());
    const TImageHeader header = FirmWare.GetHeader();
    EXPECT_EQ(header.FVersion.Text(), "125 EN");
    EXPECT_EQ(korvo::image::CaptionVersion(header.FVersion), "1.25 EN");
    EXPECT_EQ(header.FBuildTime, "1765843200");
    EXPECT_EQ(header.FFormatCode, "00");
    EXPECT_EQ(header.FSource, 0);
    EXPECT_EQ(header.FFileName, path);

    // An ASSERT, not an EXPECT, because Records() below would dereference a null pointer.
    ASSERT_TRUE(RecordList);
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].Key, 0x4D2A);
    // Length counts the scrambled bytes without the 2-byte key: a type byte, two address bytes, a
    // count byte, the data and a checksum byte. Five data bytes make 10.
    EXPECT_EQ(Records()[0].Length, 10);
    // The header takes bytes 0 to 59 and the first key bytes 60 and 61, so the scrambled part runs
    // from 62 to 71. The second key is at 72 and 73, and its 6 bytes from 74 end the image at 80.
    EXPECT_EQ(Records()[0].Scrambled, ByteString(Image80().begin() + 62, Image80().begin() + 72));
    // The last byte is the low byte of the sum of those before it: 20 + 00 + 00 + 05 + 4B + 56 +
    // 01 + 02 + 05 = CE in hex. In the second record the sum is 112, so 12 is stored.
    EXPECT_EQ(Descramble(Records()[0].Scrambled, 0x4D2A),
              (ByteString{0x20, 0x00, 0x00, 0x05, 0x4B, 0x56, 0x01, 0x02, 0x05, 0xCE}));
    EXPECT_EQ(Records()[1].Key, 0x0100);
    EXPECT_EQ(Records()[1].Length, 6);
    EXPECT_EQ(Records()[1].Scrambled, ByteString(Image80().begin() + 74, Image80().end()));
    EXPECT_EQ(Descramble(Records()[1].Scrambled, 0x0100),
              (ByteString{0x21, 0x12, 0x34, 0x01, 0xAA, 0x12}));
    EXPECT_TRUE(FirmWare.FailureDetail().empty());
}

// Images that must never reach a module are refused as damaged ones are: one without records
// (it would leave an erased module), one of another generation's version. 1.99 is still ours.
TEST_F(Loader, ImagesThatMustNeverReachAModuleAreRefused) {
    const ByteString record = Record(0x1111, 0x20, 0x0000, {0x4B, 0x56, 1, 9, 9});
    struct Case {
        const char* version;
        bool withRecord;
        const char* detail; // empty: loaded
    };
    // The version field is 10 characters wide, padded with spaces. 199 and 200 stand on either
    // side of the limit, and the refused versions carry a good record, so that only the version
    // can be the cause.
    const Case cases[] = {
        {"125 EN    ", false, "the image holds no records"},
        {"200 EN    ", true, "version 2.00 is for modules of another generation (2.00 and later)"},
        {"957 EN    ", true, "version 9.57 is for modules of another generation (2.00 and later)"},
        {"199 EN    ", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The recorder keeps adding to its list, so each case starts with an empty one; otherwise
        // the comparison below would also see the messages of earlier cases.
        Shown.Messages.clear();
        const ByteString header = Header(0x1234, HeaderFields(c.version, "1765843200     ", "00"));
        const bool loaded = Load(c.withRecord ? Concat({header, record}) : header);
        EXPECT_EQ(loaded, *c.detail == '\0');
        EXPECT_EQ(FirmWare.FailureDetail(), c.detail);
        EXPECT_EQ(Shown.Messages, loaded
                                      ? std::vector<std::string>{}
                                      : std::vector<std::string>{"Selected file is not valid for"});
    }
}

TEST_F(Loader, CountByteZeroCarries256BytesAndCountOneGivesLengthSix) {
    // The count is a single byte, so 256 is stored as 00 and has to be read back as 256, not as no
    // data. The length is then 256 + 5 = 261.
    const ByteString data256(256, 0x5A);
    ASSERT_TRUE(Load(Concat({StandardHeader(), Record(0x1111, 0x20, 0x0100, data256),
                             Record(0x2222, 0x21, 0x0000, {0x77})})));
    // The second record shows that the loader moved on by exactly 261 bytes. With a count read as
    // 0 it would look for the next key inside the data.
    ASSERT_EQ(Records().size(), 2u);
    EXPECT_EQ(Records()[0].Length, 261);
    EXPECT_EQ(Records()[0].Scrambled.size(), 261u);
    EXPECT_EQ(Descramble(Records()[0].Scrambled, 0x1111)[3], 0x00); // the count byte as stored
    EXPECT_EQ(Records()[1].Length, 6);
    EXPECT_EQ(Records()[1].Key, 0x2222);
}

TEST_F(Loader, EveryRecordIsDescrambledFromItsOwnKey) {
    // The same record body under two keys, in either order: neither depends on the other.
    const ByteString a = Record(0xAAAA, 0x20, 0x0010, {1, 2, 3});
    const ByteString b = Record(0x0BBB, 0x20, 0x0020, {4, 5, 6});
    ASSERT_TRUE(Load(Concat({StandardHeader(), a, b})));
    // A copy, since the next load replaces RecordList and the records in it.
    const ByteString first = Records()[1].Scrambled;
    ASSERT_TRUE(Load(Concat({StandardHeader(), b, a})));
    // Record b came second in the first load and comes first in this one. If the key state ran on
    // from one record to the next, b would fail its checksum in one of the two orders.
    EXPECT_EQ(Records()[0].Scrambled, first);
}

TEST_F(Loader, FormatFieldsThatReadAsZeroPass) {
    // The field is trimmed first and then read as a number, so it need not be the text "00".
    // Blanks trim to an empty string, which is not a number and therefore fails.
    struct Case {
        std::string field;
        bool loads;
        std::string trimmed;
    };
    // The last case gives its length, 2, because a string made from the bare literal would end
    // before the NUL. The NUL is trimmed off like a space.
    for (const Case& c : {Case{"00", true, "00"}, Case{" 0", true, "0"}, Case{"0 ", true, "0"},
                          Case{"+0", true, "+0"}, Case{"01", false, "01"}, Case{"  ", false, ""},
                          Case{"0A", false, "0A"}, Case{"-1", false, "-1"},
                          Case{std::string("0\0", 2), true, "0"}}) {
        Shown.Messages.clear();
        EXPECT_EQ(Load(Concat({StandardHeader(0x4321, c.field), OneRecord()})), c.loads)
            << '"' << c.field << '"';
        // The header is kept even when the format code is refused, so a caller can still show what
        // the file says.
        EXPECT_EQ(FirmWare.GetHeader().FFormatCode, c.trimmed);
        EXPECT_TRUE(Shown.Messages.empty()) << "the format test shows no message";
        EXPECT_EQ(RecordList != nullptr, c.loads) << "RecordList exists only after both tests";
    }
}

TEST_F(Loader, VersionSlotKeepsTheUntrimmedFieldPastTheText) {
    ASSERT_TRUE(Load(Concat(
        {Header(0x0042, HeaderFields("  12AB    ", "  86400        ", "00")), OneRecord()})));
    const TImageHeader header = FirmWare.GetHeader();
    EXPECT_EQ(header.FVersion.Text(), "12AB");
    // Slot: "12AB" written over "  12AB    ", so positions 5 and 6 are the field's A and B.
    const std::string slot = "12ABAB    ";
    // At counts from 1 and the string from 0, hence the minus one. Positions 0 and 11 lie outside
    // the slot and give NUL.
    for (int position = 1; position <= 10; ++position)
        EXPECT_EQ(header.FVersion.At(position), slot[position - 1]) << position;
    EXPECT_EQ(header.FVersion.At(0), '\0');
    EXPECT_EQ(header.FVersion.At(11), '\0');
    // The caption is position 1, a point, positions 2 and 3, a space, then positions 5 and 6.
    // Position 4, here a B, is left out, and the A and B at the end come from the untrimmed field.
    EXPECT_EQ(korvo::image::CaptionVersion(header.FVersion), "1.2A AB");
    EXPECT_EQ(header.FBuildTime, "86400");
}

TEST_F(Loader, FieldsAreTrimmedOfControlBytesButNotOfHighBytes) {
    // The lengths 10 and 15 are given because the fields hold NUL bytes. Trimming takes bytes up
    // to 0x20 off both ends; E9 and 7F stay. A comparison on signed chars would see E9 as negative
    // and could trim it too.
    ASSERT_TRUE(Load(Concat(
        {Header(0x0042, HeaderFields(std::string("\x01\x1F 1\xE9\x7F\t\0\0\0", 10),
                                     std::string("\t123\x20\x20\n\0\0\0\0\0\0\0\0", 15), "00")),
         OneRecord()})));
    const TImageHeader header = FirmWare.GetHeader();
    EXPECT_EQ(header.FVersion.Text(), "1\xE9\x7F");
    EXPECT_EQ(header.FBuildTime, "123");
}

TEST_F(Loader, LongPathsAreCutTo255Characters) {
    std::filesystem::path dir = Dir.Path();
    // Each step adds a separator and 60 characters, so the path passes 300 while every single name
    // stays short enough for the file system.
    while (dir.string().size() < 300)
        dir /= std::string(60, 'd');
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "image.bin").string();
    std::filesystem::copy_file(Dir.Write("short.bin", Image80()), path);
    ASSERT_GT(path.size(), 255u);
    // The load must open the file by its full path. Only the name kept in the header is cut, and
    // the cut path leads to no file.
    ASSERT_TRUE(FirmWare.LoadImage(path));
    EXPECT_EQ(FirmWare.GetHeader().FFileName, path.substr(0, 255));
}

TEST_F(Loader, AShortFileReadsAsZeroBytes) {
    // A header whose last scrambled bytes are zero, found by trying spare bytes, loads with
    // those bytes cut off; any other short file fails the header checksum.
    ByteString fields = HeaderFields("125 EN    ", "1765843200     ", "00");
    ByteString image;
    // The key stays the same and two spare bytes run through all 65536 values until the last two
    // bytes of the scrambled header are both zero. The two ASSERTs after the loop catch a search
    // that found nothing.
    for (int spare = 0; spare < 0x10000; ++spare) {
        fields[55] = static_cast<std::uint8_t>(spare);
        fields[56] = static_cast<std::uint8_t>(spare >> 8);
        image = Header(0x1234, fields);
        if (image[58] == 0 && image[59] == 0)
            break;
    }
    ASSERT_EQ(image[59], 0);
    ASSERT_EQ(image[58], 0);
    // Leaves 58 of the 60 header bytes. The loader takes the missing two as zero, which is what
    // they were, so the checksum still agrees.
    image.resize(58);
    // The header passes; only the missing records refuse it.
    EXPECT_FALSE(Load(image));
    EXPECT_TRUE(FirmWare.HeaderRead());
    EXPECT_EQ(FirmWare.FailureDetail(), "the image holds no records");

    // These cut the header of the 80-byte image at places where the missing bytes were not all
    // zero, so filling up with zeros changes the header and it is refused.
    for (std::size_t size : {0u, 1u, 2u, 10u, 59u}) {
        Shown.Messages.clear();
        EXPECT_FALSE(Load(ByteString(Image80().begin(), Image80().begin() + size))) << size;
        EXPECT_EQ(Shown.Messages, std::vector<std::string>{kNotValid}) << size;
    }
}

// Each damage shows "Selected file is not valid for" exactly once and fails the load.
TEST_F(Loader, DamagedImagesShowTheMessageOnce) {
    const ByteString good = Record(0x1357, 0x20, 0x0000, {1, 2, 3, 4});
    struct Case {
        const char* name;
        ByteString image;
        // A record that is complete but has a wrong checksum is already in the list when the load
        // stops, so good, bad, good leaves 2. A record cut short is not added, so good and a cut
        // one leave 1.
        std::size_t recordsLeft; // RecordList after the load (0 also for none)
    };
    // Used without its last byte: the stored count of 00 calls for 261 bytes after the key and
    // only 260 are there.
    const ByteString cut256 = Record(0x2468, 0x20, 0x0000, ByteString(256, 0x11));
    const std::vector<Case> cases = {
        {"header checksum", Header(0x1234, HeaderFields("125 EN    ", "1765843200     ", "00"), 1),
         0},
        {"header checksum, only the key", {0x34, 0x12}, 0},
        {"record checksum",
         Concat({StandardHeader(), good, Record(0x9999, 0x21, 0, {9}, -1), good}), 2},
        {"first record checksum", Concat({StandardHeader(), Record(0x1, 0x20, 0, {0}, 5)}), 1},
        {"record short of its data",
         Concat({StandardHeader(), good, ByteString(cut256.begin(), cut256.end() - 1)}), 1},
        {"record short of its head", Concat({StandardHeader(), good, {0x01, 0x02, 0x03}}), 1},
        {"record of a key only", Concat({StandardHeader(), good, {0x01, 0x02}}), 1},
        {"stray byte", Concat({StandardHeader(), good, {0x7E}}), 1},
        {"stray byte after the header", Concat({StandardHeader(), {0x00}}), 0},
    };
    for (const Case& c : cases) {
        Shown.Messages.clear();
        EXPECT_FALSE(Load(c.image)) << c.name;
        EXPECT_EQ(Shown.Messages, std::vector<std::string>{kNotValid}) << c.name;
        // RecordList may be null here, when the header itself was refused, and that counts as 0
        // records.
        EXPECT_EQ(RecordList ? RecordList->size() : 0u, c.recordsLeft) << c.name;
        EXPECT_FALSE(FirmWare.FailureDetail().empty()) << c.name;
    }
}

TEST_F(Loader, FailureDetailsNameTheDamage) {
    EXPECT_FALSE(Load(Concat({StandardHeader(), Record(1, 0x20, 0, {1}), {0x7E}})));
    // The header takes 60 bytes and the record 2 + 6, so the stray byte is at 68, which is 0x44.
    // Record numbers in these texts start at 1, and a record's offset is that of its key: 60, or
    // 0x3C.
    EXPECT_EQ(FirmWare.FailureDetail(),
              "a stray byte at offset 0x0044 where a record key would start");
    EXPECT_FALSE(Load(Concat({StandardHeader(), Record(1, 0x20, 0, {1}, 1)})));
    EXPECT_EQ(FirmWare.FailureDetail(), "record 1 at offset 0x003C: checksum differs");
    // This image has no records either, yet the detail names the format code: that test comes
    // before the records are read.
    EXPECT_FALSE(Load(StandardHeader(1, "07")));
    EXPECT_EQ(FirmWare.FailureDetail(), "format code \"07\" is not the number 0");
}

// Why a load failed, as the command-line programs say it; the window still shows its own text.
TEST_F(Loader, FailuresAreToldByTheirKind) {
    using korvo::image::TLoadFailure;
    const auto text = [](const std::string& t) { return ByteString(t.begin(), t.end()); };
    // A correct Intel HEX line: count 05, address 0000, type 00, five data bytes and the checksum.
    // The bytes before the checksum add up to AE, and 100 - AE = 52. The second line is the usual
    // end record.
    const std::string hex = ":050000004B5601020552\n:00000001FF\n";
    struct Case {
        const char* name;
        ByteString image;
        TLoadFailure failure;
        std::string reason;
    };
    // The order of the tests shows here: an empty or Intel HEX file is told apart before it is
    // called no image, and "damaged" is said only once the header has passed. A leading colon
    // alone does not make a file Intel HEX.
    const std::vector<Case> cases = {
        {"empty", {}, TLoadFailure::Empty, "the file is empty, not an image"},
        {"Intel HEX", text(hex), TLoadFailure::IntelHex,
         "this is an Intel HEX file, not an image: pack it with korvo-image pack"},
        {"Intel HEX, byte-order mark and CR LF", text("\xEF\xBB\xBF\r\n:00000001FF\r\n"),
         TLoadFailure::IntelHex, "this is an Intel HEX file"},
        {"a colon and too few digits", text(":0000\n"), TLoadFailure::NotAnImage,
         "not a Korvo firmware image (its header checksum differs)"},
        {"text", text("Release notes for firmware 1.25\n"), TLoadFailure::NotAnImage,
         "not a Korvo firmware image (its header checksum differs)"},
        {"damaged record", Concat({StandardHeader(), Record(1, 0x20, 0, {1}, 1)}),
         TLoadFailure::Damaged, "damaged: record 1 at offset 0x003C: checksum differs"},
        {"no records", StandardHeader(), TLoadFailure::Unsafe, "the image holds no records"},
        {"format code", StandardHeader(1, "07"), TLoadFailure::FormatCode,
         "format code \"07\" is not the number 0"},
    };
    for (const Case& c : cases) {
        Shown.Messages.clear();
        const korvo::image::TImageLoad image = FirmWare.Load(Dir.Write("kind.bin", c.image));
        EXPECT_FALSE(image.Loaded) << c.name;
        EXPECT_EQ(image.Failure, c.failure) << c.name;
        // rfind with position 0 can match only at the start, so this tests for a prefix. Some
        // cases give just the beginning of the reason.
        EXPECT_EQ(image.Reason().rfind(c.reason, 0), 0u) << c.name << ": " << image.Reason();
        // A refused format code is the one failure here that shows no message; the caller learns
        // of it from Failure and Reason.
        const bool silent = c.failure == TLoadFailure::FormatCode;
        EXPECT_EQ(Shown.Messages,
                  silent ? std::vector<std::string>{} : std::vector<std::string>{kNotValid})
            << c.name;
    }
    const korvo::image::TImageLoad loaded = FirmWare.Load(Dir.Write("good.bin", Image80()));
    EXPECT_EQ(loaded.Failure, TLoadFailure::None);
    EXPECT_EQ(loaded.Reason(), "");
}

// A file larger than any image two banks can give is refused by its size, without being read.
TEST_F(Loader, AFileLargerThanAnyImageIsNotRead) {
    const std::string path = Dir.Write("huge.img", StandardHeader());
    // 1 << 30 is the 1073741824 that the detail below must name. The file begins with a valid
    // header, so the size alone has to refuse it.
    std::filesystem::resize_file(path, std::uintmax_t(1) << 30); // sparse: nothing to read
    EXPECT_FALSE(FirmWare.LoadImage(path));
    EXPECT_EQ(FirmWare.FailureDetail(),
              "the file holds 1073741824 bytes; an image holds at most 1048636");
    EXPECT_EQ(Shown.Messages, std::vector<std::string>{"Selected file is not valid for"});
    EXPECT_FALSE(RecordList);
}

TEST_F(Loader, AFileThatCannotBeReadIsNamedWithTheReason) {
    // /proc/self/mem is a regular file that opens but fails its first read: on Linux only (Wine
    // shows it to a Windows program, but with another reason).
#ifdef _WIN32
    GTEST_SKIP() << "/proc/self/mem is Linux's";
#endif
    if (!std::filesystem::is_regular_file("/proc/self/mem"))
        GTEST_SKIP() << "no /proc/self/mem";
    EXPECT_FALSE(FirmWare.LoadImage("/proc/self/mem"));
    // Stops the test before Messages[0] is read from an empty list.
    ASSERT_EQ(Shown.Messages.size(), 1u);
    EXPECT_EQ(Shown.Messages[0], "Cannot read the image file /proc/self/mem: Input/output error");
    EXPECT_FALSE(RecordList);
}

TEST_F(Loader, AFileWithoutPermissionIsNamedWithTheReason) {
    const std::string path = Dir.Write("locked.bin", Image80());
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // Permissions do not hold back root, so the test first tries to open the file itself and skips
    // if that works.
    if (std::ifstream(path).good())
        GTEST_SKIP() << "running with the right to read any file (root)";
    EXPECT_FALSE(FirmWare.LoadImage(path));
    EXPECT_EQ(Shown.Messages, std::vector<std::string>{"Cannot read the image file " + path +
                                                       ": Permission denied"});
}

TEST_F(Loader, WithoutABuiltInImageTheLoadFailsWithAMessage) {
    // An empty path, a missing file and a directory all count as no file, and the loader turns to
    // the built-in image. A file that exists but cannot be read does not: it gets its own message,
    // as the two tests above show.
    for (const std::string& path : {std::string(), Dir.File("missing.bin"), Dir.Path().string()}) {
        Shown.Messages.clear();
        EXPECT_FALSE(FirmWare.LoadImage(path)) << path;
        EXPECT_EQ(Shown.Messages,
                  std::vector<std::string>{
                      "The built-in firmware image RC_DANE is missing from the program"});
    }
}

TEST_F(Loader, EachLoadStartsAfreshAndReplacesTheRecordList) {
    ASSERT_TRUE(Load(Image80(), "a.bin"));
    EXPECT_EQ(Records().size(), 2u);
    EXPECT_FALSE(Load(StandardHeader(7, "01")));
    // The list of the load before must not survive a refused format code, or a caller could take
    // the old records for those of the new file.
    EXPECT_FALSE(RecordList);
    EXPECT_EQ(FirmWare.GetHeader().FFormatCode, "01");
    ASSERT_TRUE(Load(Concat({StandardHeader(), Record(5, 0x20, 0, {1})}), "b.bin"));
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(FirmWare.GetHeader().FFileName, Dir.File("b.bin"));
    EXPECT_FALSE(FirmWare.ReadRecord(0x1234)) << "no load under way";
}

// Without a receiver, or with one that throws, a failed load still fails quietly and says why.
TEST_F(Loader, MessagesGoOnlyToTheReceiverAndCannotEndTheLoad) {
    // The throwing receiver stands for a message box that fails. Its exception must not leave the
    // load, and the detail must be set all the same.
    const std::function<void(const std::string&)> receivers[] = {
        nullptr, [](const std::string&) { throw std::runtime_error("box failed"); }};
    for (const auto& receiver : receivers) {
        // Takes the place of the fixture's recorder, which is why Shown is still empty at the end
        // although several loads failed.
        FirmWare.OnMessage = receiver;
        EXPECT_FALSE(Load({0x00}));
        EXPECT_EQ(FirmWare.FailureDetail(), "header checksum differs");
        EXPECT_FALSE(FirmWare.LoadImage(""));
        EXPECT_EQ(FirmWare.FailureDetail(),
                  "The built-in firmware image RC_DANE is missing from the program");
        EXPECT_TRUE(Load(Image80()));
    }
    EXPECT_TRUE(Shown.Messages.empty());
}

// An image in memory goes through the same checks as the same bytes in a file, and gives the
// same header (but for the name it is given), records, messages and failure details.
TEST_F(Loader, AnImageInMemoryLoadsAsTheSameFileWould) {
    const ByteString good = Record(0x1357, 0x20, 0x0000, {1, 2, 3, 4});
    // One image for each way a load can end: success, no records, an empty file, a wrong record
    // checksum, a stray byte, a cut record head and a refused format code.
    const std::vector<ByteString> images = {
        Image80(),
        StandardHeader(),
        {},
        Concat({StandardHeader(), good, Record(9, 0x20, 8, {1}, 1), good}),
        Concat({StandardHeader(), good, {0x00}}),
        Concat({StandardHeader(), good, {0x01, 0x02, 0x03}}),
        StandardHeader(0x1234, "01"),
    };
    for (std::size_t i = 0; i < images.size(); ++i) {
        Shown.Messages.clear();
        const bool fromFile = Load(images[i], "same.bin");
        const auto fileMessages = Shown.Messages;
        const std::string fileDetail = FirmWare.FailureDetail();
        const TImageHeader fileHeader = FirmWare.GetHeader();
        // Moves the list out before the second load replaces it. RecordList is null after this, so
        // a list seen later can come only from the load in memory.
        const std::unique_ptr<TRecordList> fileRecords = std::move(RecordList);

        Shown.Messages.clear();
        EXPECT_EQ(FirmWare.LoadImageBytes(images[i], "in memory"), fromFile) << i;
        EXPECT_EQ(Shown.Messages, fileMessages) << i;
        EXPECT_EQ(FirmWare.FailureDetail(), fileDetail) << i;
        const TImageHeader header = FirmWare.GetHeader();
        EXPECT_EQ(header.FFileName, "in memory");
        EXPECT_EQ(header.FSource, 0);
        EXPECT_EQ(header.FVersion.Text(), fileHeader.FVersion.Text()) << i;
        EXPECT_EQ(header.FBuildTime, fileHeader.FBuildTime) << i;
        EXPECT_EQ(header.FFormatCode, fileHeader.FFormatCode) << i;
        ASSERT_EQ(RecordList != nullptr, fileRecords != nullptr) << i;
        // Both loads left no list, which the ASSERT above has made sure of, so there are no
        // records to compare.
        if (!RecordList)
            continue;
        ASSERT_EQ(RecordList->size(), fileRecords->size()) << i;
        for (std::size_t r = 0; r < RecordList->size(); ++r) {
            EXPECT_EQ((*RecordList)[r].Key, (*fileRecords)[r].Key);
            EXPECT_EQ((*RecordList)[r].Length, (*fileRecords)[r].Length);
            EXPECT_EQ((*RecordList)[r].Scrambled, (*fileRecords)[r].Scrambled);
        }
    }
    EXPECT_EQ(FirmWare.GetHeader().FFileName, "in memory");
    // The given name is cut to 255 characters just as a path is.
    EXPECT_TRUE(FirmWare.LoadImageBytes(Image80(), std::string(300, 'n')));
    EXPECT_EQ(FirmWare.GetHeader().FFileName, std::string(255, 'n'));
}

// The built-in image that the program hands over is taken wherever no file exists, and is
// checked like any file.
TEST_F(Loader, TheBuiltInImageStandsInForAMissingFile) {
    const ByteString builtin = Image80();
    FirmWare.SetBuiltinImage(builtin);
    for (const std::string& path : {std::string(), Dir.File("missing.bin"), Dir.Path().string()}) {
        ASSERT_TRUE(FirmWare.LoadImage(path)) << path;
        // FSource is 1 for the built-in image and 0 for a file. The file name stays empty even
        // when the path asked for was not.
        EXPECT_EQ(FirmWare.GetHeader().FSource, 1);
        EXPECT_EQ(FirmWare.GetHeader().FFileName, "");
        EXPECT_EQ(Records().size(), 2u);
    }
    ASSERT_TRUE(Load(Concat({StandardHeader(), OneRecord()})));
    EXPECT_EQ(FirmWare.GetHeader().FSource, 0) << "an existing file comes first";

    // Without its last byte the second record has 5 of its 6 bytes, so the built-in image is
    // refused with the same message as a damaged file.
    const ByteString damaged(builtin.begin(), builtin.end() - 1);
    FirmWare.SetBuiltinImage(damaged);
    EXPECT_FALSE(FirmWare.LoadImage(""));
    EXPECT_EQ(Shown.Messages, std::vector<std::string>{kNotValid});
}

// Load hands back what it loaded, header and records or why not, and leaves RecordList alone;
// the programs take the caption, the version number and whether to run from it.
TEST_F(Loader, LoadHandsBackWhatItLoaded) {
    // An earlier test in the same process may have left a list. It has to be null at the start for
    // the check in the loop to show that Load does not set it.
    RecordList.reset();
    const ByteString record = Record(5, 0x20, 0, {1});
    // Put together in pieces because a hex escape takes in every hex digit that follows: written
    // as one literal, the 2 would become part of the escape.
    const std::string latin1Version = std::string("1") + '\xE9' + "2 EN    ";
    const std::string eAcute = "\xC3\xA9"; // the Latin-1 byte E9 in UTF-8
    struct Case {
        const char* name;
        ByteString image;
        bool loaded, runnable;
        std::string caption;
        // Made from the first three characters, where one that is not a digit counts as 0: "125"
        // gives 125, and 1, E9, 2 gives 102.
        std::int32_t version;
        std::string error;
    };
    // Loaded and Runnable differ for the format code "0 ": its value is 0, so the image loads, but
    // it is not one to run. The last case shows that a damaged image still hands back its header
    // and the records read so far.
    const std::vector<Case> cases = {
        {"the 80-byte image", Image80(), true, true, "1.25 EN", 125, ""},
        {"a Latin-1 version",
         Concat({Header(0x0042, HeaderFields(latin1Version, "86400          ", "00")), record}),
         true, true, "1." + eAcute + "2 EN", 102, ""},
        {"format \"0 \"", Concat({StandardHeader(1, "0 "), record}), true, false, "1.25 EN", 125,
         ""},
        {"a damaged record", Concat({StandardHeader(), Record(1, 0x20, 0, {1}, 1)}), false, false,
         "1.25 EN", 125, "record 1 at offset 0x003C: checksum differs"},
    };
    for (const Case& c : cases) {
        const korvo::image::TImageLoad image = FirmWare.Load(Dir.Write("load.bin", c.image));
        EXPECT_EQ(image.Loaded, c.loaded) << c.name;
        EXPECT_EQ(image.Runnable(), c.runnable) << c.name;
        EXPECT_TRUE(image.HeaderRead) << c.name;
        ASSERT_TRUE(image.Records) << c.name;
        EXPECT_EQ(image.Records->size(), c.image == Image80() ? 2u : 1u) << c.name;
        EXPECT_EQ(image.CaptionText(), c.caption) << c.name;
        EXPECT_EQ(korvo::image::VersionNumber(image.Header.FVersion), c.version) << c.name;
        EXPECT_EQ(image.Error, c.error) << c.name;
        EXPECT_EQ(image.Header.FFileName, FirmWare.GetHeader().FFileName) << c.name;
        EXPECT_FALSE(RecordList) << c.name;
    }
    const korvo::image::TImageLoad damaged = FirmWare.Load(Dir.Write("damaged.bin", {0x00}));
    // With a refused header there is no list at all, unlike the damaged record above, which leaves
    // a list of one.
    EXPECT_FALSE(damaged.Loaded || damaged.HeaderRead || damaged.Records);
    EXPECT_EQ(damaged.Error, "header checksum differs");
}

TEST(VersionText, AssignCutsToTheSlot) {
    TVersionText version;
    EXPECT_EQ(version.Text(), "");
    EXPECT_EQ(version.At(1), '\0');
    // Twelve characters go into a slot of ten, and the last two are dropped.
    version.Assign("ABCDEFGHIJKL", "ABCDEFGHIJKL");
    EXPECT_EQ(version.Text(), "ABCDEFGHIJ");
    // The field is laid down first and the trimmed text written over its start: " x" becomes "xx",
    // so position 2 still holds the x of the field and position 3 its space.
    version.Assign(" x        ", "x");
    EXPECT_EQ(version.Text(), "x");
    EXPECT_EQ(version.At(2), 'x');
    EXPECT_EQ(version.At(3), ' ');
}

TEST(ImageHelpers, TrimFormatAndPath) {
    using namespace korvo::image;
    // The length 8 keeps the leading NUL in the string. Only the ends are trimmed; the space
    // between a and b stays.
    EXPECT_EQ(TrimField(std::string("\0 a b \x20\x01", 8)), "a b");
    EXPECT_EQ(TrimField("   "), "");
    EXPECT_EQ(FormatCodeValue("0"), 0);
    EXPECT_EQ(FormatCodeValue("-0"), 0);
    EXPECT_EQ(FormatCodeValue("12"), 12);
    // -1 stands for text that is not a number. It differs from 0, so such a format code is refused
    // without a test of its own.
    EXPECT_EQ(FormatCodeValue(""), -1);
    EXPECT_EQ(FormatCodeValue("+"), -1);
    EXPECT_EQ(FormatCodeValue("$0"), -1);
    EXPECT_EQ(CutFileName(std::string(300, 'p')), std::string(255, 'p'));
    // 254 ASCII characters and then a two-byte character: both count as 255 characters.
    const std::string accented = std::string(254, 'p') + "\xC3\xA9" + "q";
    // The result is 256 bytes long but 255 characters. A cut by bytes would split the last
    // character and leave invalid UTF-8.
    EXPECT_EQ(CutFileName(accented), std::string(254, 'p') + "\xC3\xA9");
}

} // namespace
