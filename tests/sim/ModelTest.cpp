// The module model on a clock of the test's own: modes, the loader's requests and the cases it
// drops, parsing and resynchronisation, erase queueing, the flash and the restarts.
#include "sim/Module.h"
#include "sim/SimConstants.h"
#include "tests/sim/SimTestUtil.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using sim::Answer;
using sim::Module;
using sim::ModuleConfig;
using sim::ModuleTiming;
using sim::Time;
using simtest::Bytes;
using simtest::Concat;
using simtest::RecordBody;
using simtest::Request;

namespace {

const Bytes kIdent125 = {0xFF, 0xFF, 0x00, 0x08, 0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00, 0x8E};

class ModelTest : public ::testing::Test {
  protected:
    void Start(ModuleConfig config) { FModule = std::make_unique<Module>(config, FNow); }
    void StartLoader(ModuleTiming timing = ModuleTiming::Fast()) {
        ModuleConfig config;
        config.firmware = false;
        config.timing = timing;
        Start(config);
    }
    // Bytes arrive `spacing` apart, the first one `spacing` from now.
    void Feed(const Bytes& bytes, std::chrono::nanoseconds spacing = 0ns) {
        for (std::uint8_t b : bytes) {
            FNow += spacing;
            FModule->Receive(b, FNow);
        }
    }
    void Wait(std::chrono::nanoseconds d) { FNow += d; }
    // Everything answered until now + horizon, one answer per element.
    std::vector<Answer> Answers(std::chrono::nanoseconds horizon = 10s) {
        FModule->RunUntil(FNow + horizon);
        return FModule->TakeAnswers();
    }
    Bytes Only(std::chrono::nanoseconds horizon = 10s) {
        const auto answers = Answers(horizon);
        return answers.size() == 1 ? answers[0].bytes : Bytes{};
    }

    Time FNow = Time{} + 1h;
    std::unique_ptr<Module> FModule;
};

TEST_F(ModelTest, FirmwareAnswersOnlyTheProbeAndRestartsIntoItsLoader) {
    ModuleConfig config;
    config.timing = ModuleTiming::Real();
    Start(config);
    EXPECT_EQ(FModule->ReportedVersion(), 125);
    Feed(Concat(simtest::kChallenge1234, {0x00, 0xEE, 0xFF, 0xFF, 0x00, 0x80}));
    EXPECT_TRUE(Answers(1s).empty());
    Feed(simtest::kIdentifyProbe);
    const auto answers = Answers(1s);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].bytes, kIdent125);
    EXPECT_EQ(answers[0].due - FNow, sim::kAnswerTime);

    Wait(20ms); // the reply has left
    Feed(simtest::kEnterLoader);
    const Time entered = FNow;
    Wait(190ms);
    Feed(simtest::kChallenge1234); // lost in the restart
    EXPECT_TRUE(Answers(1ms).empty());
    FNow = entered + 201ms;
    FModule->RunUntil(FNow);
    EXPECT_EQ(FModule->CurrentMode(), Module::Mode::Loader);
    EXPECT_EQ(FModule->ReportedVersion(), -1);
    Feed(simtest::kIdentifyProbe);
    Feed(simtest::kChallenge1234);
    EXPECT_EQ(Only(), simtest::kChallenge1234Answer);
}

TEST_F(ModelTest, StatusAndVersionStandInTheIdentificationReply) {
    ModuleConfig config;
    config.version = 207;
    config.status = 0x11;
    Start(config);
    Feed(simtest::kIdentifyProbe);
    EXPECT_EQ(Only(),
              (Bytes{0xFF, 0xFF, 0x00, 0x08, 0x80, 0x11, 0x02, 0x00, 0x07, 0x00, 0x00, 0xA0}));
}

// The test vectors of the module's loader: the request and the scrambled bytes of the answer.
TEST_F(ModelTest, LoaderAnswersTheKnownVectors) {
    struct Case {
        const char* name;
        Bytes request;
        Bytes expected; // found in the answer after its header
    };
    const Case cases[] = {
        {"challenge", simtest::kChallenge1234, {0x70, 0x9A, 0xFD}},
        {"erase bank 1", {0xEE, 0xEE, 0x00, 0xBE, 0xEF, 0xEA}, {0x63}},
        {"programming start", {0xEE, 0xEE, 0x00, 0x00, 0x01, 0xB9}, {0x2E}},
        {"programming end", {0xEE, 0xEE, 0x00, 0x00, 0x42, 0xEC, 0x52}, {0x8C, 0x7C}},
        {"record", Request(0x1234, RecordBody(0x20, 0x0100, {1, 2, 3})), {0xE4, 0xD9}},
        {"finish", {0xEE, 0xEE, 0x00, 0x5A, 0xA5, 0x5D}, {0xBC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLoader();
        Feed(c.request);
        const Bytes answer = Only();
        ASSERT_GE(answer.size(), 5u + c.expected.size());
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 3), (Bytes{0xEE, 0xEE, 0x00}));
        EXPECT_EQ(Bytes(answer.end() - static_cast<long>(c.expected.size()), answer.end()),
                  c.expected);
    }
}

// Each damaged request gets no answer, and a good request right behind it is answered.
TEST_F(ModelTest, DamagedRequestsAreDroppedAndTheNextIsAnswered) {
    Bytes badSum = Request(0x1234, RecordBody(0x20, 0x0000, {1, 2, 3}));
    badSum.back() ^= 0x01;
    struct Case {
        const char* name;
        Bytes request;
    };
    const Case cases[] = {
        {"wrong challenge", Request(0x2222, {0x4B, 0x4F, 0x53})},
        {"record with a wrong checksum", badSum},
        {"finish under another key", Request(0x5AA6, {0x10})},
        {"programming end without N", Request(0x0042, {0x45, 0x4F})},
        {"record leaving bank 1", Request(0x1234, RecordBody(0x20, 0xFFFE, {1, 2, 3}))},
        {"record leaving bank 2", Request(0x1234, RecordBody(0x21, 0xFF01, Bytes(256, 0)))},
        {"unknown command", Request(0x1234, {0x33})},
        {"plain frame", simtest::kIdentifyProbe},
        {"noise", {0x00, 0xEE, 0x17, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartLoader();
        Feed(c.request);
        EXPECT_TRUE(Answers().empty());
        Feed(simtest::kChallenge1234);
        EXPECT_EQ(Only(), simtest::kChallenge1234Answer);
        EXPECT_EQ(FModule->RecordsWritten(), 0);
    }
}

TEST_F(ModelTest, RecordUpToTheBanksEndIsWritten) {
    StartLoader();
    Feed(Request(0x1234, RecordBody(0x21, 0xFFFD, {0x11, 0x22, 0x33})));
    EXPECT_EQ(Only().size(), 7u);
    const auto& flash = FModule->Memory().Bytes();
    EXPECT_EQ(Bytes(flash.end() - 4, flash.end()), (Bytes{0xFF, 0x11, 0x22, 0x33}));
}

// A request of known length is consumed whole: a good frame inside a damaged record's data is
// not seen, the one after the record is.
TEST_F(ModelTest, DroppedRecordIsConsumedWholeBeforeHunting) {
    StartLoader();
    Bytes record = Request(0x1234, RecordBody(0x20, 0x0000, Bytes(20, 0x00)));
    // A whole challenge frame on the wire inside the data; it spoils the record's checksum.
    std::copy(simtest::kChallenge1234.begin(), simtest::kChallenge1234.end(), record.begin() + 13);
    Feed(record);
    EXPECT_TRUE(Answers().empty());
    Feed(simtest::kChallenge1234);
    EXPECT_EQ(Only(), simtest::kChallenge1234Answer);
}

TEST_F(ModelTest, GapOfMoreThan100msDropsTheFrame) {
    StartLoader();
    const Bytes& c = simtest::kChallenge1234;
    Feed(Bytes(c.begin(), c.begin() + 6)); // cut in the middle
    Wait(101ms);
    Feed(Bytes(c.begin() + 6, c.end()));
    EXPECT_TRUE(Answers().empty());
    Feed(c);
    EXPECT_EQ(Only(), simtest::kChallenge1234Answer);

    // 100 ms exactly is still one frame, also inside the marker.
    Feed({0xEE});
    Wait(100ms);
    Feed(Bytes(c.begin() + 1, c.begin() + 6));
    Wait(100ms);
    Feed(Bytes(c.begin() + 6, c.end()));
    EXPECT_EQ(Only(), simtest::kChallenge1234Answer);

    Feed(Bytes(c.begin(), c.begin() + 2));
    Wait(101ms);
    Feed(Bytes(c.begin() + 2, c.end()));
    EXPECT_TRUE(Answers().empty());
}

TEST_F(ModelTest, JournalNamesAcceptedAndDroppedFrames) {
    StartLoader();
    Feed(Concat(Request(0x2222, {0x4B, 0x4F, 0x53}), simtest::kChallenge1234));
    Feed({0xEE, 0xEE, 0x00, 0x12});
    Wait(150ms);
    FModule->RunUntil(FNow);
    const auto frames = FModule->TakeFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(frames[0].accepted);
    EXPECT_EQ(frames[0].note, "dropped: wrong challenge");
    EXPECT_TRUE(frames[1].accepted);
    EXPECT_EQ(frames[1].bytes, simtest::kChallenge1234);
    EXPECT_FALSE(frames[2].accepted);
    EXPECT_EQ(frames[2].bytes.size(), 4u);
}

// A marker that follows a stray EE starts at its own first byte, and the journal times it so.
TEST_F(ModelTest, JournalTimesAFrameFromItsOwnFirstByte) {
    StartLoader();
    const Time start = FNow;
    Feed(Concat({0xEE}, simtest::kChallenge1234), 1ms);
    FModule->RunUntil(FNow);
    const auto frames = FModule->TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, simtest::kChallenge1234);
    EXPECT_EQ(frames[0].first, start + 2ms);
    EXPECT_EQ(frames[0].last, start + 9ms);
}

// Requests that arrive during an erase wait and are answered in order once it is done.
TEST_F(ModelTest, EraseHoldsLaterRequestsInOrder) {
    StartLoader(ModuleTiming::Real());
    Feed(Concat(Request(0xBEEF, {0x01}), Request(0x0001, {0x12})));
    const Time arrived = FNow;
    Wait(5ms);
    Feed(Request(0x0042, {0x45, 0x4E}));
    const auto answers = Answers();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].bytes.back(), 0x63);
    EXPECT_EQ(answers[0].due - arrived, std::chrono::nanoseconds(sim::kEraseTime));
    EXPECT_EQ(answers[1].bytes.back(), 0x2E);
    EXPECT_EQ(answers[2].bytes.size(), 7u);
    EXPECT_LT(answers[0].due, answers[1].due);
    EXPECT_LT(answers[1].due, answers[2].due);
}

TEST_F(ModelTest, RecordTimeGrowsWithItsData) {
    StartLoader(ModuleTiming::Real());
    for (const int n : {1, 100, 256}) {
        Feed(Request(0x1234, RecordBody(0x20, 0x0000, Bytes(static_cast<std::size_t>(n), 0xFF))),
             sim::kWireByteTime);
        const auto answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].due - FNow, sim::kRecordBaseTime + n * sim::kRecordByteTime) << n;
        Wait(1s);
    }
}

TEST_F(ModelTest, FlashStoresOldAndNew) {
    StartLoader();
    auto write = [this](std::uint8_t command, std::uint16_t address, const Bytes& data) {
        Feed(Request(0x1234, RecordBody(command, address, data)));
        Answers();
    };
    write(0x20, 0x1000, {0xF0, 0xAA, 0x5A});
    write(0x20, 0x1000, {0x3C, 0xAA, 0x5A}); // sent again with other bits, and the same bytes
    write(0x21, 0x0000, {0x12});
    const auto& flash = FModule->Memory().Bytes();
    EXPECT_EQ(Bytes(flash.begin() + 0x1000, flash.begin() + 0x1004),
              (Bytes{0x30, 0xAA, 0x5A, 0xFF}));
    EXPECT_EQ(flash[0x10000], 0x12);
    EXPECT_EQ(FModule->RecordsWritten(), 3);

    Feed(Request(0x7777, {0x02})); // erase bank 2 only
    Answers();
    EXPECT_EQ(flash[0x10000], 0xFF);
    EXPECT_EQ(flash[0x1000], 0x30);
}

// After a finish the module runs the firmware that the information block names, or stays in its
// loader when the block is damaged.
TEST_F(ModelTest, FinishRestartsIntoTheFirmwareOfTheInformationBlock) {
    struct Case {
        Bytes block;
        int version; // -1: stays in its loader
    };
    const Case cases[] = {
        {{0x4B, 0x56, 0x01, 0x03, 0x00}, 130},
        {{0x4B, 0x56, 0x02, 0x00, 0x00}, 200},
        {{0x4B, 0x57, 0x01, 0x03, 0x00}, -1},
        {{0x4B, 0x56, 0x01, 0x0A, 0x00}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        StartLoader(ModuleTiming::Real());
        Feed(Request(0x4D2A, RecordBody(0x20, 0x0000, c.block)));
        EXPECT_EQ(Answers().size(), 1u);
        Wait(1s);
        Feed(Request(sim::kFinishKey, {0x10}));
        const Time finished = FNow;
        const auto answers = Answers(100ms);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].due, finished + sim::kAnswerTime);
        FNow = answers[0].due + 6 * sim::kWireByteTime + 199ms;
        Feed(simtest::kChallenge1234); // lost in the restart
        Wait(2ms);
        Feed(simtest::kIdentifyProbe);
        Feed(simtest::kChallenge1234);
        const auto after = Answers();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].bytes.size(), c.version < 0 ? 8u : 12u);
        EXPECT_EQ(FModule->ReportedVersion(), c.version);
        EXPECT_EQ(FModule->Finishes(), 1);
    }
}

// A module that restarts after its Nth record: that record's answer has left, what comes in the
// 200 ms of the restart is lost (in fast timing too), and it comes back as at power-on: in the
// firmware that the information block names, or in its loader while the block is not written.
// It restarts only once.
TEST_F(ModelTest, RestartAfterRecordsComesBackAsAtPowerOn) {
    struct Case {
        const char* name;
        std::uint16_t address;
        Bytes data;
        int version; // after the restart; -1: the loader
    };
    const Case cases[] = {
        {"information block written", 0x0000, {0x4B, 0x56, 0x01, 0x03, 0x00}, 130},
        {"information block not yet written", 0x0100, {0x11, 0x22}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleConfig config;
        config.firmware = false;
        config.restartAfterRecords = 2;
        Start(config);
        Feed(Request(0x1234, RecordBody(0x20, 0x8000, {0x01})));
        EXPECT_EQ(Answers(1ms).size(), 1u);
        Feed(Request(0x1235, RecordBody(0x20, c.address, c.data)));
        EXPECT_EQ(Answers(1ms).size(), 1u);
        Wait(199ms);
        Feed(Concat(simtest::kIdentifyProbe, simtest::kChallenge1234));
        EXPECT_TRUE(Answers(0ms).empty());
        EXPECT_EQ(FModule->CurrentMode(), Module::Mode::Restarting);
        Wait(1ms);
        Feed(Concat(simtest::kIdentifyProbe, simtest::kChallenge1234));
        const Bytes answer = Only(1ms);
        EXPECT_EQ(answer.size(), c.version < 0 ? 8u : 12u);
        EXPECT_EQ(FModule->ReportedVersion(), c.version);
        if (c.version < 0) {
            Feed(
                Concat(Request(0x1236, RecordBody(0x20, 0x9000, {0x02})), simtest::kChallenge1234));
            EXPECT_EQ(Answers(1ms).size(), 2u);
            EXPECT_EQ(FModule->RecordsWritten(), 3);
        }
    }
}

TEST_F(ModelTest, MissingFirmwareStartsInTheLoader) {
    StartLoader();
    EXPECT_EQ(FModule->CurrentMode(), Module::Mode::Loader);
    EXPECT_EQ(FModule->Memory().Bytes(), std::vector<std::uint8_t>(sim::kFirmwareSize, 0xFF));
}

TEST_F(ModelTest, HungModuleTakesNothingAfterItsRecords) {
    ModuleConfig config;
    config.firmware = false;
    config.hangAfterRecords = 1;
    Start(config);
    Feed(Concat(Request(0x1234, RecordBody(0x20, 0, {0})),
                Request(0x1235, RecordBody(0x20, 1, {0}))));
    EXPECT_EQ(Answers().size(), 1u);
    Feed(simtest::kChallenge1234);
    EXPECT_TRUE(Answers().empty());
    EXPECT_EQ(FModule->RecordsWritten(), 1);
}

} // namespace
