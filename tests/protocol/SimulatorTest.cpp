// Each send operation against the module simulator over a pseudo-terminal: the module's answer
// comes back through the port's own notifications, and the reply matcher accepts it and moves
// the state as the sequencer expects. The sends run on a thread of their own, as the
// sequencer's worker does, while the main thread serves the port.
#include "protocol/UDataMod.h"

#include "sim/ModuleSim.h"
#include "tests/protocol/ProtocolSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace protocoltest;

namespace {

class AgainstModule : public ::testing::Test {
  protected:
    void Start(const sim::Options& options) {
        Module = std::make_unique<sim::Simulator>(options);
        Dm.SetSequencer(&Seq);
        Dm.OnLogLine = LogLine;
        Dm.Comm.SetDeviceName(Module->DevicePath());
        ASSERT_TRUE(Dm.Comm.Open());
    }
    void TearDown() override { Dm.Comm.Close(); }

    // Runs one send operation on a worker thread; the main thread serves meanwhile.
    void Send(const std::function<void(TDataMod&)>& send) {
        bool done = false;
        std::thread worker([&] {
            send(Dm);
            platform::Synchronize([&] { done = true; });
        });
        WaitFor([&] { return done; });
        worker.join();
    }
    // Sends in state from and waits until the answer has moved the state to to.
    void Step(std::uint8_t from, const std::function<void(TDataMod&)>& send, std::uint8_t to) {
        Seq.State = from;
        Send(send);
        EXPECT_TRUE(WaitFor([&] { return Seq.State == to; })) << int(from) << " -> " << int(to);
    }
    // Sends and waits until an answer has come and been consumed.
    void SendAndConsume(const std::function<void(TDataMod&)>& send) {
        const std::size_t before = RxLines();
        Send(send);
        EXPECT_TRUE(WaitFor([&] { return RxLines() > before && Dm.Received().empty(); }));
    }
    std::size_t RxLines() const {
        std::size_t n = 0;
        for (const std::string& line : Log.Lines())
            n += line.rfind("RX:", 0) == 0;
        return n;
    }

    ShownLog Log;
    FakeSequencer Seq;
    TDataMod Dm;
    std::unique_ptr<sim::Simulator> Module;
};

TEST_F(AgainstModule, FirmwareReportsItsVersionInIdentifyOnlyAndEntersTheLoader) {
    sim::Options options;
    options.version = 125;
    Start(options);

    Seq.State = stIdentify;
    Send([](TDataMod& dm) { dm.SendIdentify(); });
    ASSERT_TRUE(WaitFor([&] { return !Seq.VersionReplies.empty(); }));
    EXPECT_EQ(Seq.VersionReplies[0], PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00}));
    EXPECT_TRUE(Seq.Transitions.empty()); // the firmware ignores the challenge

    for (std::uint8_t state : {stSwitches, stEnterLoader, stOlderFirmware}) {
        Seq.State = state;
        SendAndConsume([](TDataMod& dm) { dm.SendIdentify(); });
    }
    EXPECT_EQ(Seq.VersionReplies.size(), 1u);

    // The first challenge may reach the module while it restarts and be lost; the sequencer
    // repeats the request until the loader answers, and so does this test, once the module runs
    // its loader (so that no two answers come).
    Seq.State = stEnterLoader;
    Send([](TDataMod& dm) { dm.SendEnterLoader(); });
    ASSERT_TRUE(WaitFor([&] { return Module->InLoader(); }));
    if (!WaitFor([&] { return Seq.State != stEnterLoader; }, std::chrono::seconds(2)))
        Send([](TDataMod& dm) { dm.SendEnterLoader(); });
    ASSERT_TRUE(WaitFor([&] { return Seq.State != stEnterLoader; }));
    EXPECT_EQ(Seq.State, stEraseBegin);
    EXPECT_TRUE(Module->InLoader());
    EXPECT_TRUE(Dm.Received().empty());
}

TEST_F(AgainstModule, LoaderTakesAWholeUpdate) {
    sim::Options options;
    options.noFirmware = true;
    Start(options);
    // The information block (version 1.26) into bank 1 and one byte into bank 2.
    RecordListScope records(
        Dm, {MakeRecord(0x4D2A, {0x20, 0x00, 0x00, 0x05, 0x4B, 0x56, 0x01, 0x02, 0x06, 0xCF}),
             MakeRecord(0x0100, {0x21, 0x12, 0x34, 0x01, 0xAA, 0x12})});

    Step(
        stIdentify, [](TDataMod& dm) { dm.SendIdentify(); }, stEraseBegin);
    Step(
        stEraseBank1, [](TDataMod& dm) { dm.SendErase(1); }, stEraseNext);
    Step(
        stEraseBank2, [](TDataMod& dm) { dm.SendErase(2); }, stEraseDone);

    Seq.State = stProgramStart;
    SendAndConsume([](TDataMod& dm) { dm.SendProgramStart(); });
    EXPECT_EQ(Seq.State, stProgramStart);

    for (std::int32_t i = 0; i < 2; ++i)
        Step(
            stProgramRecord, [i](TDataMod& dm) { dm.SendRecord(i); }, stRecordDone);
    Step(
        stProgramEnd, [](TDataMod& dm) { dm.SendProgramEnd(); }, stFinish);
    Step(
        stFinish, [](TDataMod& dm) { dm.SendFinish(); }, stDone);

    const auto flash = Module->Flash();
    EXPECT_EQ(ByteString(flash.begin(), flash.begin() + 5),
              (ByteString{0x4B, 0x56, 0x01, 0x02, 0x06}));
    EXPECT_EQ(flash[0x11234], 0xAA);
    EXPECT_EQ(Module->RecordsWritten(), 2);
    EXPECT_TRUE(WaitFor([&] { return Module->ReportedVersion() == 126; }));
}

} // namespace
