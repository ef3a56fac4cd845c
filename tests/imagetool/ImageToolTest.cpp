// korvo-image as a program: pack, inspect and unpack, run as a separate process (and once as a
// function in this process). Images for inspect are made by hand (tests/image/TestImages.h), not
// by the tool.
#include "image/ImageWriter.h"
#include "image/IntelHex.h"
#include "imagetool/CommandLine.h"
#include "imagetool/Commands.h"
#include "resources/BuiltinImage.h"
#include "tests/image/TestImages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

// RunTool copies the inherited environment from here, since posix_spawn hands the child only the
// list it is given. POSIX leaves the declaration to the program.
extern char** environ;

using namespace testimages;
using namespace korvo::image;

namespace {

// A full path, because posix_spawn does not search PATH. The permission test also checks this path
// before it relies on it.
constexpr char kSetpriv[] = "/usr/bin/setpriv";

// What RunTool brings back from one run. Status stays -1 both when the program cannot be started
// and when a signal ends it, so a crash cannot pass for a refusal, which exits with 1.
struct Outcome {
    int Status = -1; // the exit status; -1 when the program did not exit normally
    std::string Out;
    std::string Err;
    // Counts line ends, not lines: a last line without its newline is not counted, so a result of
    // 1 also means that the message was properly ended.
    int ErrLines() const { return static_cast<int>(std::count(Err.begin(), Err.end(), '\n')); }
};

// Reads in binary, so image bytes come back unchanged. A file that cannot be opened gives an empty
// string and no error; where that could hide a failure, the caller has to check for it.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs korvo-image with args; extraEnv entries are added to the environment ("NAME=value").
// With asNobody the tool runs under user and group 65534 (through setpriv), so that a root test
// run can still meet a file it may not read.
Outcome RunTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& extraEnv = {}, bool asNobody = false) {
    // Each run in the same directory uses these two names again, so runs must follow one another.
    // The texts are copied into the Outcome before the next run truncates the files.
    const std::string outPath = dir.File("stdout.txt"), errPath = dir.File("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens both files itself, before it executes anything. With asNobody they are
    // therefore opened while it still has the test's own user, and the tool merely inherits the
    // descriptors.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The first entry serves twice: as the path to start and as the child's argv[0]. For asNobody
    // the tool becomes an argument of setpriv, which changes the user and then executes it.
    std::vector<std::string> all = {KORVO_IMAGE_TOOL};
    if (asNobody)
        all = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", KORVO_IMAGE_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, so that vector must not grow or change until
    // the child has been started. The list ends with a null pointer because posix_spawn gets no
    // count.
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A SOURCE_DATE_EPOCH set around the test run would change the build times under test, so it
    // is dropped here. Comparing rfind at position 0 with 0 is a prefix test:
    // "SOURCE_DATE_EPOCH=5" is dropped, while "MY_SOURCE_DATE_EPOCH=5" stays.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SOURCE_DATE_EPOCH=", 0) != 0)
            envText.emplace_back(*e);
    // Added after the filter, so a SOURCE_DATE_EPOCH that a test passes does reach the tool, and
    // as the only one unless the test itself gives several.
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly. On failure there is no child to wait for, so
    // the default Outcome goes back with its status of -1.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return outcome;
    }
    int status = 0;
    // The output files are complete only once the child has ended, so this wait must come before
    // they are read.
    waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, hence the test before it.
    outcome.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.Out = Slurp(outPath);
    outcome.Err = Slurp(errPath);
    return outcome;
}

// Turns text into file bytes without a terminating zero, for the cases that give the tool
// something other than an image.
ByteString Text(const std::string& text) {
    return ByteString(text.begin(), text.end());
}

// An empty part is found in any text. Tests that use "" to mean "nothing" must therefore check for
// emptiness separately.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Uses EXPECT and not ASSERT because a fatal GoogleTest assertion can only stand in a function
// returning void. After a failed read the test goes on with whatever memory holds.
TFirmwareMemory ReadHex(const std::string& path) {
    TFirmwareMemory memory;
    std::string error;
    EXPECT_TRUE(ReadIntelHexFile(path, memory, error)) << error;
    return memory;
}

// GoogleTest builds a new fixture object for each test, so file names such as "case.img" are
// shared only between the runs within one test.
class ImageTool : public ::testing::Test {
  protected:
    TempDir Dir;
};

// --- inspect -------------------------------------------------------------------------------

TEST_F(ImageTool, InspectShowsTheEightyByteImage) {
    const std::string path = Dir.Write("image80.bin", Image80());
    const Outcome o = RunTool(Dir, {"inspect", path});
    EXPECT_EQ(o.Status, 0) << o.Err;
    EXPECT_EQ(o.Err, "");
    // The newline added to each line before the search makes the value end there: "records:
    // 2" does not match a report of 20 records. The lengths count the body without its key: 4
    // bytes before the data, the data and a checksum, so 5 data bytes give 10 and 1 gives 6.
    for (const std::string& line :
         {"file name:    \"" + path + "\"", std::string("source:       0 (file)"),
          std::string("version:      \"125 EN\""), std::string("version slot: \"125 EN    \""),
          std::string("caption:      \"1.25 EN\""),
          std::string("build time:   \"1765843200\" (2025-12-16 00:00:00 UTC)"),
          std::string("format code:  \"00\""), std::string("records:      2"),
          std::string("record 1: key 4D2A command 20 address 0000 count 5 length 10 checksum ok"),
          std::string("record 2: key 0100 command 21 address 1234 count 1 length 6 checksum ok"),
          std::string("result:       accepted")})
        EXPECT_TRUE(Contains(o.Out, line + "\n")) << line << "\n" << o.Out;
}

// The date beside the build time is the field's own, or none where no calendar date reaches.
TEST_F(ImageTool, InspectDatesTheBuildTimeOnlyWithinTheCalendar) {
    // The cases cover the start of 1970, the day before it, and numbers that fill all 15
    // characters, with and without a sign. "12AB" is expected at 00:00:00 and not 00:00:12, so its
    // leading digits do not count as a time.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "(1970-01-01 00:00:00 UTC)"},           {"-86400", "(1969-12-31 00:00:00 UTC)"},
        {"999999999999999", "(beyond the calendar)"}, {"-99999999999999", "(beyond the calendar)"},
        {"12AB", "(1970-01-01 00:00:00 UTC)"},
    };
    for (const auto& [buildTime, date] : cases) {
        // HeaderFields joins its texts without padding, so a short time would pull the format code
        // forward out of its place. The blanks fill the field; the report is expected to show the
        // value without them.
        std::string field = buildTime;
        field.resize(15, ' ');
        // The record is there because an image with none is refused, which would turn the expected
        // status 0 into 1.
        const ByteString image = Concat({Header(0x1234, HeaderFields("125 EN    ", field, "00")),
                                         Record(0x1357, 0x20, 0x0000, {1})});
        const Outcome o = RunTool(Dir, {"inspect", Dir.Write("time.img", image)});
        EXPECT_EQ(o.Status, 0) << buildTime << o.Err;
        EXPECT_TRUE(Contains(o.Out, "build time:   \"" + std::string(buildTime) + "\" " + date))
            << o.Out;
    }
}

// Images from an independent producer: accepted or refused as the utility would.
TEST_F(ImageTool, InspectAcceptsAndRefusesAsTheUtility) {
    const ByteString good = Record(0x1357, 0x20, 0x0000, {1, 2, 3, 4});
    // 256 does not fit in the count byte: Record stores it as 0, and the report must read that as
    // 256. The length is then 4 + 256 + 1 = 261.
    const ByteString full = Record(0x2468, 0x21, 0x0100, ByteString(256, 0x11));
    // One image with the exit status and texts expected for it. The report goes to standard output
    // even for a refused image, so inOut is checked in both outcomes.
    struct Case {
        const char* name;
        ByteString image;
        int status;
        std::string inOut; // a line the report holds
        std::string inErr; // part of the one line on standard error ("" for none)
    };
    // The offset 0x0047 follows from the sizes: the header takes 60 bytes (2 key, 57 fields, 1
    // checksum) and `good` takes 11 (2 key, 4 before the data, 4 data, 1 checksum), so what
    // follows them starts at 71. A record with a bad checksum is still listed, whereas one cut
    // short is left out of the record count.
    const std::vector<Case> cases = {
        {"header only", StandardHeader(), 1, "records:      0\n",
         "refused: the image holds no records"},
        {"version 2.00",
         Concat({Header(0x42, HeaderFields("200 EN    ", "1765843200     ", "00")), good}), 1,
         "result:       refused\n", "refused: version 2.00 is for modules of another generation"},
        {"count byte 0", Concat({StandardHeader(), good, full}), 0,
         "record 2: key 2468 command 21 address 0100 count 256 length 261 checksum ok\n", ""},
        {"version slot",
         Concat({Header(0x42, HeaderFields("  12AB    ", "1765843200     ", "00")), good}), 0,
         "version slot: \"12ABAB    \"\ncaption:      \"1.2A AB\"\n", ""},
        {"format blank zero", Concat({StandardHeader(0x1234, " 0"), good}), 1,
         "format code:  \"0\"\n",
         "refused: format code \"0\" is not exactly \"00\" (the utility quits at start-up)"},
        {"format zero blank", Concat({StandardHeader(0x1234, "0 "), good}), 1,
         "format code:  \"0\"\n", "is not exactly \"00\""},
        {"format one", StandardHeader(0x1234, "01"), 1, "result:       refused\n",
         "refused: format code \"01\" is not the number 0 (the utility ends without a message)"},
        {"header checksum", Header(0x1234, HeaderFields("125 EN    ", "1765843200     ", "00"), 1),
         1, "result:       refused\n",
         "refused: not a Korvo firmware image (its header checksum differs)"},
        {"record checksum", Concat({StandardHeader(), good, Record(9, 0x20, 8, {1}, 1), good}), 1,
         "record 2: key 0009 command 20 address 0008 count 1 length 6 checksum BAD\n",
         "refused: damaged: record 2 at offset 0x0047: checksum differs"},
        {"cut short", Concat({StandardHeader(), good, ByteString(full.begin(), full.end() - 1)}), 1,
         "records:      1\n", "refused: damaged: record 2 at offset 0x0047: cut short"},
        {"stray byte", Concat({StandardHeader(), good, {0x00}}), 1, "records:      1\n",
         "refused: damaged: a stray byte at offset 0x0047"},
        {"empty file",
         {},
         1,
         "result:       refused\n",
         "refused: the file is empty, not an image"},
        {"Intel HEX file", Text(":050000004B5601020552\n:00000001FF\n"), 1,
         "result:       refused\n",
         "refused: this is an Intel HEX file, not an image: pack it with korvo-image pack"},
        {"text file", Text("Korvo firmware 1.25, release notes\n"), 1, "result:       refused\n",
         "refused: not a Korvo firmware image (its header checksum differs)"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunTool(Dir, {"inspect", Dir.Write("case.img", c.image)});
        EXPECT_EQ(o.Status, c.status) << c.name << "\n" << o.Out << o.Err;
        EXPECT_TRUE(Contains(o.Out, c.inOut)) << c.name << "\n" << o.Out;
        // An accepted image must leave standard error empty. Searching for "" would succeed on any
        // text, so this case needs the exact comparison.
        if (c.inErr.empty()) {
            EXPECT_EQ(o.Err, "") << c.name;
        } else {
            EXPECT_EQ(o.ErrLines(), 1) << c.name << "\n" << o.Err;
            EXPECT_TRUE(Contains(o.Err, c.inErr)) << c.name << "\n" << o.Err;
        }
    }
}

TEST_F(ImageTool, InspectShowsTheFirst255CharactersOfALongPath) {
    std::filesystem::path dir = Dir.Path();
    // Grows the path in steps of 50 characters because a single name may not exceed 255 on common
    // file systems. The directory alone reaches 280, so the cut at 255 falls before the file name.
    while (dir.string().size() < 280)
        dir /= std::string(50, 'x');
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "image80.bin").string();
    std::filesystem::copy_file(Dir.Write("image80.bin", Image80()), path);
    const Outcome o = RunTool(Dir, {"inspect", path});
    // Success shows that the tool opened the file by its full path, although the report shows only
    // part of it.
    EXPECT_EQ(o.Status, 0);
    EXPECT_TRUE(Contains(o.Out, "file name:    \"" + path.substr(0, 255) + "\"\n")) << o.Out;
}

TEST_F(ImageTool, InspectNamesAFileWithoutPermission) {
    const std::string path = Dir.Write("locked.img", Image80());
    std::filesystem::permissions(path, std::filesystem::perms::none);
    // Permission bits do not stop root from reading, so a root run would see the image accepted.
    // It has to give up its rights through setpriv, and the test is skipped if that cannot be
    // executed.
    const bool root = ::geteuid() == 0;
    if (root && ::access(kSetpriv, X_OK) != 0)
        GTEST_SKIP() << "running as root without " << kSetpriv;
    const Outcome o = RunTool(Dir, {"inspect", path}, {}, root);
    EXPECT_EQ(o.Status, 1);
    // Compares the whole output, so a second line or a different prefix fails too.
    EXPECT_EQ(o.Err, "korvo-image: " + path + ": refused: Cannot read the image file " + path +
                         ": Permission denied\n");
}

TEST_F(ImageTool, InspectNamesFilesItCannotRead) {
    struct Case {
        std::string path;
        std::string err;
    };
    std::vector<Case> cases = {
        {Dir.File("missing.img"),
         "cannot read " + Dir.File("missing.img") + ": No such file or directory"},
        {Dir.Path().string(), "cannot read " + Dir.Path().string() + ": it is a directory"},
    };
    // On Linux this file opens normally, but reading at offset 0 fails because nothing is mapped
    // there. That reaches an error in the read itself, which the missing file and the directory do
    // not. Systems without it leave the case out.
    if (std::filesystem::is_regular_file("/proc/self/mem"))
        cases.push_back({"/proc/self/mem", "refused: Cannot read the image file /proc/self/mem: "
                                           "Input/output error"});
    for (const Case& c : cases) {
        const Outcome o = RunTool(Dir, {"inspect", c.path});
        EXPECT_EQ(o.Status, 1) << c.path;
        EXPECT_EQ(o.ErrLines(), 1) << o.Err;
        EXPECT_TRUE(Contains(o.Err, c.err)) << o.Err;
    }
}

// --- pack and unpack -------------------------------------------------------------------------

TEST_F(ImageTool, PackThenUnpackGivesBackTheFirmware) {
    // The fixed seed gives the same firmware on each run of the test, so a failure can be
    // repeated.
    std::mt19937 random(3);
    TFirmwareMemory memory;
    // The information block has to agree with the version given to pack. Its last three bytes are
    // the digits: "199 RT" needs 01 09 09, just as "125 EN" needs 01 02 05.
    const ByteString block = {0x4B, 0x56, 0x01, 0x09, 0x09};
    for (std::uint32_t a = 0; a < block.size(); ++a)
        memory.Set(a, block[a]);
    for (int run = 0; run < 60; ++run) {
        // Starting at 16 or later keeps the runs off the information block. Leaving out the last
        // 1000 addresses keeps them within the firmware, since a run is shorter than 900 bytes and
        // starts at most at kFirmwareSize - 985.
        const std::uint32_t start = 16 + random() % (kFirmwareSize - 1000);
        // The bound is drawn again before each step, so a run ends at the first draw that does not
        // exceed the length reached. Where runs overlap, the earlier byte stays. About half the
        // bytes are forced to 0xFF.
        for (std::uint32_t a = start; a < start + random() % 900; ++a)
            if (!memory.Has(a))
                memory.Set(a, static_cast<std::uint8_t>(random() | (random() % 2 ? 0xFF : 0)));
    }
    const std::string text = WriteIntelHex(memory);
    for (const std::string& hex :
         {Dir.WriteText("random.hex", text), std::string(korvo::builtin::kHexPath)}) {
        // The version must match the information block of the file being packed, or pack refuses
        // it.
        const std::string version = hex == korvo::builtin::kHexPath ? "125 EN" : "199 RT";
        const Outcome packed = RunTool(
            Dir, {"pack", hex, "-o", Dir.File("packed.img"), "--version", version, "--seed", "99"});
        // Fatal, because both inputs use the same output names: after a failed pack, the later
        // steps could read the files of the previous round.
        ASSERT_EQ(packed.Status, 0) << packed.Err;
        EXPECT_EQ(packed.Err, "");
        EXPECT_EQ(RunTool(Dir, {"inspect", Dir.File("packed.img")}).Status, 0);
        const Outcome unpacked =
            RunTool(Dir, {"unpack", Dir.File("packed.img"), "-o", Dir.File("back.hex")});
        ASSERT_EQ(unpacked.Status, 0) << unpacked.Err;
        // Compares the memory the two files describe, not their text, so unpack may divide its
        // lines differently from the source.
        EXPECT_TRUE(ReadHex(Dir.File("back.hex")) == ReadHex(hex)) << hex;
    }
}

TEST_F(ImageTool, PackingTheBuiltInFirmwareAgainGivesTheEmbeddedBytes) {
    const std::string seed = std::to_string(korvo::builtin::kSeed);
    const std::string time = std::to_string(korvo::builtin::kBuildTime);
    // Two runs under different names show that neither the file name nor the moment of the run
    // gets into the bytes. SOURCE_DATE_EPOCH=1 is there to be overruled by --build-time; if it
    // won, the bytes would differ.
    for (const char* name : {"first.img", "second.img"}) {
        const Outcome o =
            RunTool(Dir,
                    {"pack", korvo::builtin::kHexPath, "-o", Dir.File(name), "--version",
                     korvo::builtin::kVersion, "--build-time", time, "--seed", seed},
                    {"SOURCE_DATE_EPOCH=1"});
        ASSERT_EQ(o.Status, 0) << o.Err;
    }
    const std::string built = Slurp(korvo::builtin::kImagePath);
    // Slurp gives "" for a file it cannot open, so this separates a missing built-in image from a
    // real difference in the bytes.
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(Slurp(Dir.File("first.img")), built);
    EXPECT_EQ(Slurp(Dir.File("second.img")), built);
}

TEST_F(ImageTool, BuildTimeComesFromTheOptionThenSourceDateEpochThenTheClock) {
    const std::string hex = korvo::builtin::kHexPath;
    const std::string image = Dir.File("t.img");
    // Reads the build time back through inspect. The 15 is the length of the label with its blanks
    // and opening quote and must change with it; the value runs from there to the next quote.
    auto buildTimeOf = [&] {
        const Outcome o = RunTool(Dir, {"inspect", image});
        const auto at = o.Out.find("build time:   \"");
        return o.Out.substr(at + 15, o.Out.find('"', at + 15) - at - 15);
    };
    ASSERT_EQ(
        RunTool(Dir, {"pack", hex, "-o", image, "--version", "125 EN"}, {"SOURCE_DATE_EPOCH=86400"})
            .Status,
        0);
    EXPECT_EQ(buildTimeOf(), "86400");
    // Both sources are set, so the result shows that the option wins. The options are written with
    // "=" here, which covers that form as well.
    ASSERT_EQ(RunTool(Dir, {"pack", hex, "-o", image, "--version=125 EN", "--build-time=7"},
                      {"SOURCE_DATE_EPOCH=86400"})
                  .Status,
              0);
    EXPECT_EQ(buildTimeOf(), "7");
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // With neither the option nor the variable, which RunTool removes, only the clock is left.
    ASSERT_EQ(RunTool(Dir, {"pack", hex, "-o", image, "--version", "125 EN"}).Status, 0);
    const long long now = std::stoll(buildTimeOf());
    // Both times are whole seconds and `before` was taken first, so the image's time cannot be
    // smaller unless the clock is set back. The 60 seconds allow for a slow machine.
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 60);
}

TEST_F(ImageTool, SeedsMakeKeysReproducible) {
    const std::string hex = korvo::builtin::kHexPath;
    // The build time is fixed at 0 so that the clock cannot cause a difference: images that differ
    // here do so through the seed.
    const auto pack = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> args = {"pack",      hex,      "-o",           Dir.File(name),
                                         "--version", "125 EN", "--build-time", "0"};
        args.insert(args.end(), more.begin(), more.end());
        const Outcome o = RunTool(Dir, args);
        EXPECT_EQ(o.Status, 0) << o.Err;
        return Slurp(Dir.File(name));
    };
    // Each comparison packs to two names and compares returned contents, so it does not matter
    // which argument is evaluated first.
    EXPECT_EQ(pack("a.img", {"--seed", "5"}), pack("b.img", {"--seed", "5"}));
    EXPECT_NE(pack("a.img", {"--seed", "5"}), pack("b.img", {"--seed", "6"}));
    EXPECT_NE(pack("a.img", {}), pack("b.img", {}));
}

// Bad input: one line on standard error, a non-zero exit, no crash and no image written.
TEST_F(ImageTool, BadInputGetsOneLine) {
    const std::string eof = ":00000001FF\n";
    // A valid block for 1.25. The last byte brings the sum of the record to zero modulo 256: 05 +
    // 4B + 56 + 01 + 02 + 05 = AE, and 100 - AE = 52. The broken records below have correct
    // checksums too, apart from the malformed line and the checksum case, so that the intended
    // fault is the one reported.
    const std::string info = ":050000004B5601020552\n";
    const std::string good = Dir.WriteText("good.hex", info + eof);
    const std::string image = Dir.File("out.img");
    struct Case {
        const char* name;
        std::string hexText; // written to case.hex when not empty
        std::vector<std::string> args;
        std::string err;
    };
    const std::string hex = Dir.File("case.hex");
    const std::vector<Case> cases = {
        {"malformed line",
         info + ":10000000zz\n" + eof,
         {},
         hex + ": line 2: malformed record: 'z' is not a hexadecimal digit"},
        {"checksum",
         info + ":0100100001EF\n" + eof,
         {},
         hex + ": line 2: checksum error: the line says 0xEF, its bytes give 0xEE"},
        {"outside the banks",
         info + ":020000040002F8\n:0100000011EE\n" + eof,
         {},
         hex + ": line 3: data at 0x20000 lies outside the two banks"},
        {"overlap",
         info + ":0100030002FA\n" + eof,
         {},
         hex + ": line 2: data at 0x00003 overlaps data given on line 1"},
        {"no end", info, {}, hex + ": no end-of-file record"},
        {"information block",
         ":050000004B5601020651\n" + eof,
         {},
         hex + ": the firmware's information block at 0x00000 is 4B 56 01 02 06, but version "
               "\"125 EN\" needs 4B 56 01 02 05"},
        {"no firmware", eof, {}, "information block at 0x00000 is -- -- -- -- --"},
        {"version",
         "",
         {"pack", good, "-o", image, "--version", "1.25 EN"},
         "version \"1.25 EN\" is not three digits, a blank and two characters"},
        {"version suffix",
         "",
         {"pack", good, "-o", image, "--version", "125 E"},
         "is not three digits, a blank and two characters"},
        {"unreadable firmware",
         "",
         {"pack", Dir.File("none.hex"), "-o", image, "--version", "125 EN"},
         "cannot read " + Dir.File("none.hex") + ": No such file or directory"},
        {"unwritable image",
         "",
         {"pack", good, "-o", Dir.File("no/such/dir.img"), "--version", "125 EN"},
         "cannot write " + Dir.File("no/such/dir.img") + ": No such file or directory"},
        {"seed",
         "",
         {"pack", good, "-o", image, "--version", "125 EN", "--seed", "-1"},
         "--seed \"-1\" is not a whole number"},
        {"build time",
         "",
         {"pack", good, "-o", image, "--version", "125 EN", "--build-time", "1000000000000000"},
         "build time 1000000000000000 has more than 15 digits"},
        {"no output", "", {"pack", good, "--version", "125 EN"}, "pack needs -o FILE"},
        {"no version", "", {"pack", good, "-o", image}, "pack needs --version"},
        {"unknown option",
         "",
         {"pack", good, "-o", image, "--version", "125 EN", "--fast"},
         "unknown option --fast"},
        {"unknown command", "", {"repack", good}, "unknown command repack"},
        {"nothing", "", {}, "no command given"},
        {"unpack damaged",
         "",
         {"unpack", Dir.Write("bad.img", {1, 2, 3}), "-o", Dir.File("x.hex")},
         "refused: not a Korvo firmware image"},
        {"unpack firmware",
         "",
         {"unpack", good, "-o", Dir.File("x.hex")},
         "refused: this is an Intel HEX file, not an image: pack it with korvo-image pack"},
        {"another generation",
         ":050000004B5602000058\n" + eof,
         {"pack", hex, "-o", image, "--version", "200 EN"},
         "version \"200 EN\" is for modules of another generation (2.00 and later), which the "
         "utility refuses: no image is packed for them"},
        {"unpack unwritable",
         "",
         {"unpack", Dir.Write("ok.img", Image80()), "-o", Dir.File("no/x.hex")},
         "cannot write " + Dir.File("no/x.hex")},
    };
    for (const Case& c : cases) {
        // Removed before each run, so the check at the end of the loop sees only what this run
        // wrote.
        std::filesystem::remove(image);
        if (!c.hexText.empty())
            Dir.WriteText("case.hex", c.hexText);
        // The default command needs both conditions: the case "nothing" has neither text nor
        // arguments and must really start the tool without any. "another generation" has both, and
        // its own arguments are used.
        const std::vector<std::string> args =
            c.args.empty() && !c.hexText.empty()
                ? std::vector<std::string>{"pack", hex, "-o", image, "--version", "125 EN"}
                : c.args;
        const Outcome o = RunTool(Dir, args);
        // Greater than 0, not merely different from 0, because RunTool reports a crash or a failed
        // start as -1.
        EXPECT_GT(o.Status, 0) << c.name;
        EXPECT_EQ(o.ErrLines(), 1) << c.name << "\n" << o.Err;
        EXPECT_TRUE(Contains(o.Err, c.err)) << c.name << "\n" << o.Err;
        EXPECT_EQ(o.Err.rfind("korvo-image: ", 0), 0u) << c.name;
        EXPECT_FALSE(std::filesystem::exists(image)) << c.name;
    }
}

// Help that was asked for is a success and goes to standard output, unlike a missing command,
// which is reported as an error.
TEST_F(ImageTool, HelpShowsTheUsage) {
    const Outcome o = RunTool(Dir, {"--help"});
    EXPECT_EQ(o.Status, 0);
    EXPECT_TRUE(Contains(o.Out, "korvo-image pack FIRMWARE.hex -o IMAGE --version"));
}

// The same tool as a function: it reports to the streams it is given and returns the status.
TEST_F(ImageTool, RunsInProcessThroughItsStreams) {
    struct Case {
        // These lists have no null pointer at the end, so Main has to go by the count. The image
        // path is a pointer into `image`, which must outlive the cases.
        std::vector<const char*> argv;
        int status;
        std::string out; // part of what goes to out ("" for nothing)
        std::string err; // part of what goes to err ("" for nothing)
    };
    const std::string image = Dir.Write("image80.bin", Image80());
    // The first case passes a count of 0 without even a program name, which RunTool cannot produce
    // because it always supplies argv[0]. Main must not read that entry before checking the count.
    const std::vector<Case> cases = {
        {{}, imagetool::kUsage, "", "korvo-image: no command given"},
        {{"korvo-image"}, imagetool::kUsage, "", "korvo-image: no command given"},
        {{"korvo-image", "--help"}, imagetool::kOk, "usage: korvo-image pack", ""},
        {{"korvo-image", "inspect", image.c_str()}, imagetool::kOk, "result:       accepted", ""},
        {{"korvo-image", "inspect", "-o"}, imagetool::kUsage, "", "option -o needs a value"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(imagetool::Main(static_cast<int>(c.argv.size()), c.argv.data(), out, err),
                  c.status);
        // Comparing emptiness first gives "" its meaning of "nothing was written"; the search
        // after it would accept any text for "".
        EXPECT_EQ(out.str().empty(), c.out.empty()) << out.str();
        EXPECT_TRUE(Contains(out.str(), c.out)) << out.str();
        EXPECT_EQ(err.str().empty(), c.err.empty()) << err.str();
        EXPECT_TRUE(Contains(err.str(), c.err)) << err.str();
    }
}

} // namespace
