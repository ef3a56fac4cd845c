// The simulator over a real pseudo-terminal, with a client on the device end as the utility.
#include "sim/Faults.h"
#include "sim/ModuleSim.h"
#include "tests/sim/SimTestUtil.h"
#include "tests/support/Patience.h"
#include "tools/UTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Client;
using simtest::RecordBody;
using simtest::Request;

namespace {

const Bytes kEraseBank1 = {0xEE, 0xEE, 0x00, 0xBE, 0xEF, 0xEA};
const Bytes kProgramStart = {0xEE, 0xEE, 0x00, 0x00, 0x01, 0xB9};
const Bytes kProgramEnd = {0xEE, 0xEE, 0x00, 0x00, 0x42, 0xEC, 0x52};
const Bytes kFinish = {0xEE, 0xEE, 0x00, 0x5A, 0xA5, 0x5D};

// Too short an input gives an empty result, so a comparison fails cleanly instead of forming an
// iterator before the start.
Bytes Tail(const Bytes& bytes, std::size_t n) {
    return bytes.size() < n ? Bytes{} : Bytes(bytes.end() - static_cast<long>(n), bytes.end());
}

// The plain reply inside a scrambled answer frame.
Bytes Plain(const Bytes& answer) {
    // The key sits at index 3 and 4, so fewer than five bytes cannot be descrambled.
    if (answer.size() < 5)
        return {};
    const auto key = static_cast<std::uint16_t>(answer[3] << 8 | answer[4]);
    return Descramble(Bytes(answer.begin() + 5, answer.end()), key);
}

// The process id keeps test processes running at the same time off each other's files; within one
// process the name must differ.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("korvo-sim-test-") + std::to_string(getpid()) + "-" + name))
        .string();
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Once the module has restarted (200 ms in real timing; a busy machine may run its timer late),
// its loader answers the challenge.
void EnterLoader(Client& client, const sim::Simulator& simulator) {
    // The wait below polls InLoader and ends quietly at the deadline; a module that never got
    // there is caught by the challenge. That ASSERT leaves only this helper, so the calling test
    // still goes on.
    client.Send(simtest::kEnterLoader);
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
    while (!simulator.InLoader() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(client.Ask(simtest::kChallenge1234, 8), simtest::kChallenge1234Answer);
}

// In real timing too.
class SimulatorTimingTest : public ::testing::TestWithParam<sim::Timing> {};

TEST_P(SimulatorTimingTest, IdentifiesAndEntersItsLoader) {
    sim::Options options;
    // Version 137 comes back as the bytes 01 03 07 at index 6 to 8 of the identification.
    options.version = 137;
    options.timing = GetParam();
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    EXPECT_EQ(client.Ask(simtest::kIdentifyProbe, 12),
              (Bytes{0xFF, 0xFF, 0x00, 0x08, 0x80, 0x00, 0x01, 0x03, 0x07, 0x00, 0x00, 0x91}));
    EXPECT_EQ(simulator.ReportedVersion(), 137);
    // The firmware must ignore the loader's challenge. This has to come before EnterLoader, after
    // which the same bytes are answered.
    client.Send(simtest::kChallenge1234);
    EXPECT_TRUE(client.Receive(1, 150ms).empty());
    EnterLoader(client, simulator);
    EXPECT_TRUE(simulator.InLoader());
    // In the loader no firmware runs, so there is no version to report and the result is -1.
    EXPECT_EQ(simulator.ReportedVersion(), -1);
}

INSTANTIATE_TEST_SUITE_P(Timings, SimulatorTimingTest,
                         ::testing::Values(sim::Timing::Fast, sim::Timing::Real));

// A whole update as the utility runs it; the module then reports the new firmware, and the flash
// (and its dump) holds it in both banks.
TEST(SimulatorTest, FullUpdateInstallsTheNewFirmware) {
    sim::Options options;
    options.dumpFlash = TempPath("dump.bin");
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    EnterLoader(client, simulator);

    EXPECT_EQ(Tail(client.Ask(kEraseBank1, 7), 1), Bytes{0x63});
    // This answer is descrambled with the key it carries, so the whole reply can be compared and
    // not just its last bytes.
    EXPECT_EQ(Plain(client.Ask(Request(0x0BAD, {0x02}), 7)), (Bytes{0x02, 0x03}));
    EXPECT_EQ(Tail(client.Ask(kProgramStart, 6), 1), Bytes{0x2E});
    // The bytes 01 04 02 at index 2 to 4 are the version that the module reports as 142 after the
    // update.
    const Bytes info = {0x4B, 0x56, 0x01, 0x04, 0x02, 0x10, 0x20};
    // 256 bytes are the case where the record's one-byte count wraps to 0; the flash comparison
    // below shows that they are all written.
    const Bytes bulk(256, 0x5A);
    const Bytes high = {0xC3, 0x3C};
    // Command 0x21 addresses the upper bank: its address 0x8000 lands at 0x10000 + 0x8000 =
    // 0x18000 in the flash, while 0x20 writes at the address as given.
    for (const Bytes& body : {RecordBody(0x20, 0x0000, info), RecordBody(0x20, 0x0100, bulk),
                              RecordBody(0x21, 0x8000, high)})
        EXPECT_EQ(Tail(client.Ask(Request(0x1234, body), 7), 2), (Bytes{0xE4, 0xD9}));
    EXPECT_EQ(Tail(client.Ask(kProgramEnd, 7), 2), (Bytes{0x8C, 0x7C}));
    EXPECT_EQ(Tail(client.Ask(kFinish, 6), 1), Bytes{0xBC});
    // Leaves the module a moment to start the new firmware before it is probed.
    std::this_thread::sleep_for(10ms);
    // Index 8 is the last digit of the version, 2 of 142.
    EXPECT_EQ(client.Ask(simtest::kIdentifyProbe, 12)[8], 0x02);
    EXPECT_EQ(simulator.ReportedVersion(), 142);
    EXPECT_EQ(simulator.RecordsWritten(), 3);

    // Both banks of 0x10000 bytes start as FF, the erased state, so a byte written outside the
    // three records would show up as a difference.
    Bytes expected(0x20000, 0xFF);
    std::copy(info.begin(), info.end(), expected.begin());
    std::copy(bulk.begin(), bulk.end(), expected.begin() + 0x100);
    std::copy(high.begin(), high.end(), expected.begin() + 0x18000);
    EXPECT_EQ(simulator.Flash(), expected);
    EXPECT_EQ(ReadFile(options.dumpFlash), expected); // written after the finish
    // Removing the first dump makes the next read prove that Stop writes the file anew.
    std::filesystem::remove(options.dumpFlash);
    simulator.Stop();
    EXPECT_EQ(ReadFile(options.dumpFlash), expected); // and at the end
    std::filesystem::remove(options.dumpFlash);
}

// An answer that leaves while the utility has the port closed is lost, not left waiting.
TEST(SimulatorTest, AnswerIsLostWhileNobodyHoldsTheLine) {
    sim::Options options;
    options.noFirmware = true;
    // The erase answer is due about 200 ms after the request, well after the first client has
    // closed at 20 ms.
    options.eraseMs = 200;
    sim::Simulator simulator(options);
    {
        Client client(simulator.DevicePath());
        client.Send(kEraseBank1);
        // Gives the simulator time to read the request before the line is closed.
        std::this_thread::sleep_for(20ms);
    }
    // Lasts beyond the 200 ms of the erase, so its answer falls due while no client is there.
    std::this_thread::sleep_for(300ms);
    Client client(simulator.DevicePath());
    // The limit of 20 leaves room for a leftover: an erase answer of 7 bytes ahead of the 8
    // expected would make 15 and fail the comparison.
    EXPECT_EQ(client.AskAnswer(simtest::kChallenge1234, 8, 20), simtest::kChallenge1234Answer);
}

TEST(SimulatorTest, DamagesAnswersOnRequest) {
    struct Case {
        const char* name;
        sim::Options options;
    };
    sim::Options silent, drop, corrupt, noise;
    silent.silent = true;
    drop.drop = 1.0;
    corrupt.corrupt = 1.0;
    noise.noise = 1.0;
    for (auto& [name, options] : {Case{"silent", silent}, Case{"drop", drop},
                                  Case{"corrupt", corrupt}, Case{"noise", noise}}) {
        SCOPED_TRACE(name);
        sim::Options o = options;
        // Starting in the loader lets the challenge be answered at once, without a restart first.
        o.noFirmware = true;
        o.seed = 7;
        sim::Simulator simulator(o);
        Client client(simulator.DevicePath());
        const Bytes& good = simtest::kChallenge1234Answer;
        if (o.silent || o.drop > 0) {
            // Waits the full 200 ms when nothing comes, since a silent module and a dropped answer
            // look the same from here.
            EXPECT_TRUE(client.Ask(simtest::kChallenge1234, 9, 200ms).empty());
            continue;
        }
        // Asking for up to 10 bytes, more than either case should give, lets surplus bytes show up
        // in the size.
        const Bytes got = client.AskAnswer(simtest::kChallenge1234, 8, 10);
        if (o.noise > 0) {
            // One noise byte goes ahead of the 8 of the answer, which stays whole.
            EXPECT_EQ(got.size(), 9u);
            EXPECT_EQ(Tail(got, 8), good);
        } else {
            ASSERT_EQ(got.size(), 8u);
            int bits = 0;
            for (std::size_t i = 0; i < 8; ++i)
                bits += __builtin_popcount(got[i] ^ good[i]);
            EXPECT_EQ(bits, 1);
        }
    }
}

// A faulty line damages chunks both ways, one bit each: requests before the module reads them,
// so that it drops them, and its answers.
TEST(SimulatorTest, FaultyLineDamagesChunksBothWays) {
    sim::Options o;
    o.noFirmware = true;
    o.lineDamage = 1.0;
    o.seed = 7;
    o.logFile = TempPath("line.log");
    {
        sim::Simulator simulator(o);
        Client client(simulator.DevicePath());
        // At rate 1.0 the challenge itself is damaged on its way in, so no answer is ever made.
        EXPECT_TRUE(client.Ask(simtest::kChallenge1234, 8, 200ms).empty());
        simulator.Stop();
        for (const sim::ReceivedFrame& frame : simulator.Received())
            EXPECT_FALSE(frame.accepted) << frame.note;
    }
    std::ifstream log(o.logFile);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The 8 bytes are the length of the challenge, which arrived as one chunk.
    EXPECT_NE(text.find(" LINE damaged a chunk of 8 bytes on its way in"), std::string::npos)
        << text;
    std::filesystem::remove(o.logFile);

    // Since no request gets through intact at this rate, damage to answers cannot be seen over the
    // line; the fault source is called directly instead.
    sim::Faults faults(sim::FaultRates{.line = 1.0}, 7);
    const Bytes& good = simtest::kChallenge1234Answer;
    // DamageChunk changes the bytes in place, so it works on a copy, while Apply returns the
    // damaged answer and leaves good as it was.
    Bytes request = simtest::kChallenge1234;
    EXPECT_TRUE(faults.DamageChunk(request.data(), request.size()));
    for (const auto& [damaged, original] :
         {std::pair{faults.Apply(good), good}, std::pair{request, simtest::kChallenge1234}}) {
        ASSERT_EQ(damaged.size(), original.size());
        int bits = 0;
        for (std::size_t i = 0; i < damaged.size(); ++i)
            bits += __builtin_popcount(damaged[i] ^ original[i]);
        EXPECT_EQ(bits, 1);
    }
}

// A glitch on the idle line ahead of an answer: one to three FF bytes, at times with a random
// byte after them, and the answer whole behind them.
TEST(SimulatorTest, PutsGlitchBytesAheadOfAnswers) {
    sim::Options options;
    options.noFirmware = true;
    options.ffNoise = 1.0;
    options.seed = 7;
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    const Bytes& good = simtest::kChallenge1234Answer;
    std::set<std::size_t> runs; // lengths of the leading FF runs
    int strays = 0;
    for (int i = 0; i < 24; ++i) {
        // At least one glitch byte must come, and at most four: three FF and one random byte.
        const Bytes got =
            client.AskAnswer(simtest::kChallenge1234, good.size() + 1, good.size() + 4);
        ASSERT_GT(got.size(), good.size());
        ASSERT_LE(got.size(), good.size() + 4);
        EXPECT_EQ(Tail(got, good.size()), good);
        const Bytes glitch(got.begin(), got.end() - static_cast<long>(good.size()));
        // The index of the first byte that is not FF is the length of the leading run, or the
        // whole glitch size when all are FF.
        const auto ffs = static_cast<std::size_t>(
            std::find_if(glitch.begin(), glitch.end(), [](auto b) { return b != 0xFF; }) -
            glitch.begin());
        EXPECT_GE(ffs, glitch.size() - 1) << "one stray byte at most, and last";
        // The random byte can itself be FF, which makes a run of three look like four; the cap
        // counts it as 3.
        runs.insert(std::min<std::size_t>(ffs, 3));
        strays += ffs < glitch.size();
    }
    // With the seed fixed, the 24 rounds must bring every run length at least once, and below at
    // least one stray byte.
    EXPECT_EQ(runs, (std::set<std::size_t>{1, 2, 3}));
    EXPECT_GT(strays, 0);
}

TEST(SimulatorTest, StallsOrHangsUpAfterItsRecords) {
    const Bytes record = Request(0x1234, RecordBody(0x20, 0x0000, {0x00}));
    {
        sim::Options options;
        options.noFirmware = true;
        // The first record is still answered; after it the module stays mute, even to the
        // challenge.
        options.stallAfter = 1;
        sim::Simulator simulator(options);
        Client client(simulator.DevicePath());
        EXPECT_EQ(client.Ask(record, 7).size(), 7u);
        EXPECT_TRUE(client.Ask(simtest::kChallenge1234, 8, 200ms).empty());
    }
    // A record sent again is the same record; the next one is the second.
    sim::Options options;
    options.noFirmware = true;
    options.hangupAfter = 2;
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    EXPECT_EQ(client.Ask(record, 7).size(), 7u);
    // The repeat is answered like the first time but does not count, so the hang-up set for the
    // second record must not strike yet.
    EXPECT_EQ(client.Ask(record, 7).size(), 7u);
    EXPECT_EQ(simulator.RecordsWritten(), 1);
    // A new address makes this a different record, and so the second one.
    client.Send(Request(0x1234, RecordBody(0x20, 0x0001, {0x00})));
    EXPECT_TRUE(client.HungUp(10s)); // without the second record's answer
    EXPECT_TRUE(simulator.LineCut());
    // The second record counts as written although its answer never came.
    EXPECT_EQ(simulator.RecordsWritten(), 2);
}

TEST(SimulatorTest, KeepsTheFramesItReceivedWithTheirTimes) {
    sim::Options options;
    options.noFirmware = true;
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    client.Ask(simtest::kChallenge1234, 8);
    std::this_thread::sleep_for(50ms);
    // A stray 0x11, then a frame with a valid header but an unusable payload. The stray byte makes
    // no frame of its own, since only three are counted below.
    client.Send({0x11, 0xEE, 0xEE, 0x00, 0x12, 0x34, 0x00, 0x00, 0x00});
    client.Ask(simtest::kChallenge1234, 8);
    const auto frames = simulator.Received();
    // The checks below index into the list, so a wrong count must end the test here.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(simulator.FramesReceived(), 3);
    EXPECT_TRUE(frames[0].accepted);
    EXPECT_FALSE(frames[1].accepted);
    EXPECT_EQ(frames[1].note, "dropped: unknown command");
    EXPECT_EQ(frames[2].bytes, simtest::kChallenge1234);
    // The gap runs from the last byte of one frame to the first of the next; 45 ms allows 5 ms of
    // slack below the 50 ms slept.
    EXPECT_GE(frames[1].first - frames[0].last, 45ms);
}

// In real timing a record takes at least what a real module's table gives, from its first byte
// to the end of its answer. How close it comes is bench_sim_timing's figure.
TEST(SimulatorTest, RealTimingOfRecordsIsNeverFasterThanTheModulesTable) {
    sim::Options options;
    options.noFirmware = true;
    options.timing = sim::Timing::Real;
    sim::Simulator simulator(options);
    Client client(simulator.DevicePath());
    for (const int n : {1, 256}) {
        SCOPED_TRACE(n);
        const Bytes record =
            Request(0x1234, RecordBody(0x20, 0x0000, Bytes(static_cast<std::size_t>(n), 0xFF)));
        // Time per byte for the record and its 7-byte answer, a fixed part and a part per data
        // byte. For n = 1 the record has 11 bytes: 18 * 1.042 + 5.0 + 0.1 = 23.9 ms. For n = 256
        // it has 266: 273 * 1.042 + 5.0 + 25.6 = 315.1 ms.
        const auto table = std::chrono::duration<double, std::milli>(
            static_cast<double>(record.size() + 7) * 1.042 + 5.0 + 0.1 * n);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(client.Ask(record, 7).size(), 7u);
        // The 5 % allowance puts the limits near 22.7 ms and 299.3 ms; there is no upper limit, so
        // a busy machine cannot fail this check.
        EXPECT_GT(std::chrono::steady_clock::now() - start, 0.95 * table);
    }
}

} // namespace
