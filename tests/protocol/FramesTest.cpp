// The command frames and expected replies against the loader's test vectors, read from the
// traffic log, which shows every frame byte for byte. No port is open here: a frame that cannot
// be written is still built, stored and logged.
#include "protocol/UDataMod.h"

#include "tests/protocol/ProtocolSupport.h"
#include "wire/Record.h"

#include <gtest/gtest.h>

#include <thread>

using namespace protocoltest;

namespace {

struct FrameCase {
    const char* name;
    std::uint16_t key;
    std::function<void(TDataMod&)> send;
    std::vector<std::string> lines;
    ByteString expected;
};

TEST(Frames, EqualTheLoaderVectorsAndAreLoggedInOrder) {
    const TLDane record = MakeRecord(0x1234, {0x21, 0x12, 0x34, 0x01, 0xAA, 0x12});
    const TRecordList records = {record};
    const std::string body = HexDump(record.Scrambled.data(), record.Length);

    const FrameCase cases[] = {
        {"identify",
         0x1234,
         [](TDataMod& dm) { dm.SendIdentify(); },
         {"TX:FF FF 00 80 7E ", "fndKorvo --- wOczek 70 9A FD ", "TX:EE EE 00 12 34 E0 1F EB "},
         {0x70, 0x9A, 0xFD}},
        {"enter loader",
         0x1234,
         [](TDataMod& dm) { dm.SendEnterLoader(); },
         {"TX:FF FF 02 0E 0E ", "TX:EE EE 00 12 34 E0 1F EB ", " --- wOczek 70 9A FD "},
         {0x70, 0x9A, 0xFD}},
        {"erase bank 1",
         0xBEEF,
         [](TDataMod& dm) { dm.SendErase(1); },
         {"TX:EE EE 00 BE EF EA "},
         {0x63}},
        {"programming start",
         0x0001,
         [](TDataMod& dm) { dm.SendProgramStart(); },
         {"TX:EE EE 00 00 01 B9 "},
         {0x2E}},
        {"programming end",
         0x0042,
         [](TDataMod& dm) { dm.SendProgramEnd(); },
         {"TX:EE EE 00 00 42 EC 52 "},
         {0x8C, 0x7C}},
        // The finish ignores the key source: it always goes under the finish key.
        {"finish",
         0x1234,
         [](TDataMod& dm) { dm.SendFinish(); },
         {"TX:EE EE 00 5A A5 5D "},
         {0xBC}},
        // The record goes under its own key whatever the key source says.
        {"record",
         0x0001,
         [](TDataMod& dm) { dm.SendRecord(0); },
         {"TX:EE EE 00 12 34 " + body, "0 --- wOczek E4 D9 "},
         {0xE4, 0xD9}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShownLog log;
        TDataMod dm;
        dm.OnLogLine = LogLine;
        dm.SetRecords(&records);
        dm.SetKeySource([key = c.key] { return key; });
        c.send(dm);
        EXPECT_EQ(log.Lines(), c.lines);
        EXPECT_EQ(dm.Expected(), c.expected);
    }
}

TEST(Frames, IdentificationFromTheWorkerThreadKeepsItsLineOrder) {
    ShownLog log;
    TDataMod dm;
    dm.OnLogLine = LogLine;
    dm.SetKeySource([] { return std::uint16_t{0x1234}; });
    bool done = false;
    std::thread worker([&] {
        dm.SendIdentify();
        platform::Synchronize([&] { done = true; });
    });
    ASSERT_TRUE(WaitFor([&] { return done; }));
    worker.join();
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"TX:FF FF 00 80 7E ", "fndKorvo --- wOczek 70 9A FD ",
                                        "TX:EE EE 00 12 34 E0 1F EB "}));
}

TEST(Frames, NothingIsSentForARecordThatIsNotThere) {
    ShownLog log;
    TDataMod dm;
    dm.OnLogLine = LogLine;
    dm.SetKeySource([] { return std::uint16_t{0x0001}; });
    dm.SendProgramStart();
    log.Clear();

    dm.SendRecord(0); // no record list at all
    {
        TLDane shortBody = MakeRecord(0x1234, {0x20, 0x00, 0x00, 0x01, 0xAA, 0xCB});
        shortBody.Scrambled.pop_back(); // claims one byte more than it holds
        RecordListScope scope(
            dm, {MakeRecord(0x1234, {0x20, 0x00, 0x00, 0x01, 0xAA, 0xCB}), shortBody});
        dm.SendRecord(-1);
        dm.SendRecord(2);
        dm.SendRecord(1);
    }
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(dm.Expected(), ByteString{0x2E}); // the last command's reply still stands
}

TEST(Frames, SendFrameTakesOneToMaxFrameBytes) {
    ShownLog log;
    TDataMod dm;
    dm.OnLogLine = LogLine;
    const ByteString big(TDataMod::kMaxFrame + 1, 0xAB);
    dm.SendFrame(big.data(), 0);
    dm.SendFrame(big.data(), -3);
    dm.SendFrame(big.data(), TDataMod::kMaxFrame + 1);
    EXPECT_TRUE(log.Lines().empty());

    dm.SendFrame(big.data(), TDataMod::kMaxFrame);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"TX:" + HexDump(big.data(), 1024)});
}

} // namespace
