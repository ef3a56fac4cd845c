// The receive buffer over a real port on a pseudo-terminal. The port's own notifications only tell
// the test how many bytes have arrived, so that each test decides exactly which bytes one
// notification reports; the handler then reads them from the port as it does in the program.
#include "protocol/UDataMod.h"

#include "tests/protocol/ProtocolSupport.h"
#include "tests/support/Pty.h"

#include <gtest/gtest.h>

using namespace protocoltest;

namespace {

class Receive : public ::testing::Test {
  protected:
    void SetUp() override {
        Dm.SetSequencer(&Seq);
        Dm.OnLogLine = LogLine;
        Dm.Comm.SetDeviceName(Line.DevicePath());
        Dm.Comm.OnRxCharSignal = [this](TComm64*, std::int32_t count) { Arrived = count; };
        ASSERT_TRUE(Dm.Comm.Open());
    }

    // The far end sends bytes, and once they have all arrived the port reports count of them
    // (all by default).
    void Notify(const ByteString& bytes, std::int32_t count = -1) {
        if (!bytes.empty()) {
            Arrived = 0;
            Line.Send(bytes);
            ASSERT_TRUE(
                WaitFor([&] { return Arrived >= static_cast<std::int32_t>(bytes.size()); }));
        }
        Dm.CommRxCharSignal(&Dm.Comm, count < 0 ? static_cast<std::int32_t>(bytes.size()) : count);
    }
    // Programming start under key 0001: the expected reply is 2E.
    void ExpectProgramStartReply() {
        Dm.SetKeySource([] { return std::uint16_t{0x0001}; });
        Dm.SendProgramStart();
        Line.Receive(6);
        Log.Clear();
    }

    testsupport::Pty Line;
    std::int32_t Arrived = 0; // bytes waiting at the port, as its last notification told
    FakeSequencer Seq;
    ShownLog Log;
    TDataMod Dm;
};

TEST_F(Receive, PlainReplySplitOverTwoNotificationsBehindNoise) {
    Seq.State = stIdentify;
    const ByteString reply = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    const ByteString first = Concat({{0x31, 0x32}, ByteString(reply.begin(), reply.begin() + 6)});
    Notify(first);
    EXPECT_EQ(Dm.Received(), first);
    EXPECT_TRUE(Seq.VersionReplies.empty());

    Notify(ByteString(reply.begin() + 6, reply.end()));
    ASSERT_EQ(Seq.VersionReplies.size(), 1u);
    EXPECT_EQ(Seq.VersionReplies[0], reply);
    EXPECT_TRUE(Dm.Received().empty());
    EXPECT_EQ(Log.Lines(),
              (std::vector<std::string>{"RX:31 32 FF FF 00 08 80 00 ", "RX:01 02 05 00 00 8E "}));
}

TEST_F(Receive, WrongChecksumAloneThrowsAwayTheWholeBuffer) {
    Seq.State = stIdentify;
    ByteString reply = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    reply.back() ^= 0x01;
    Notify(Concat({{0x01}, reply}));
    EXPECT_TRUE(Dm.Received().empty());
    EXPECT_TRUE(Seq.VersionReplies.empty());
}

// A damaged plain frame is passed over: the start of a reply behind it stays and completes.
TEST_F(Receive, WrongChecksumKeepsTheReplyBehindIt) {
    ExpectProgramStartReply();
    Seq.State = stIdentify;
    ByteString reply = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    reply.back() ^= 0x01;
    Notify(Concat({reply, {0xEE, 0xEE}}));
    EXPECT_EQ(Dm.Received().size(), reply.size() + 2);
    Notify({0x00, 0x10, 0x20, 0x2E});
    EXPECT_TRUE(Dm.Received().empty());
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stEraseBegin});
    EXPECT_TRUE(Seq.VersionReplies.empty());
}

// Line noise reads most often as FF bytes. Whatever FF noise stands ahead of a reply, and
// wherever the bytes are cut into notifications, the reply is found.
TEST_F(Receive, RepliesAreHeardThroughFFNoise) {
    const ByteString ack = {0xEE, 0xEE, 0x00, 0x12, 0x34, 0x2E};
    const ByteString identification = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    const ByteString noises[] = {
        {0xFF, 0xFF},
        {0xFF, 0xFF, 0x40},
        {0xFF, 0xFF, 0x00, 0x07},
        {0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0x00, 0x08, 0x80},       // claims an identification reply's length
        {0xFF, 0xFF, 0x00, 0x02, 0x11, 0x00}, // a whole frame with a wrong checksum
        {0xFF},
        {0xFF, 0xFF, 0x00, 0x00},
    };
    struct Expect {
        std::uint8_t state;
        const ByteString& reply;
        std::uint8_t next; // == state: a plain reply for the version check
    };
    const Expect expects[] = {{stEraseBank1, ack, stEraseNext},
                              {stProgramRecord, ack, stRecordDone},
                              {stIdentify, ack, stEraseBegin},
                              {stFinish, ack, stDone},
                              {stIdentify, identification, stIdentify}};
    for (const Expect& e : expects) {
        for (const ByteString& noise : noises) {
            const ByteString all = Concat({noise, e.reply});
            for (std::size_t cut = 1; cut <= all.size(); ++cut) {
                SCOPED_TRACE(::testing::Message()
                             << "state " << int(e.state) << ", noise "
                             << HexDump(noise.data(), static_cast<std::uint16_t>(noise.size()))
                             << ", cut at " << cut);
                ExpectProgramStartReply(); // 2E, asked again: each reply uses it up
                Dm.ResetReceiver();
                Seq.State = e.state;
                Seq.Transitions.clear();
                Seq.VersionReplies.clear();
                Notify(ByteString(all.begin(), all.begin() + cut));
                if (cut < all.size())
                    Notify(ByteString(all.begin() + cut, all.end()));
                EXPECT_TRUE(Dm.Received().empty());
                if (e.next == e.state) {
                    EXPECT_EQ(Seq.VersionReplies.size(), 1u);
                    EXPECT_TRUE(Seq.Transitions.empty());
                } else {
                    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{e.next});
                }
            }
        }
    }
}

// A record sent again while its first answer was on the way draws a second answer. The first one
// acknowledges the record; the second must not acknowledge the next record, for which the worker
// has moved the state on before sending it: unsent, it would be skipped.
TEST_F(Receive, ASecondAnswerToOneRequestAcknowledgesNothingMore) {
    ExpectProgramStartReply(); // 2E
    const ByteString ack = {0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E};
    Seq.State = stProgramRecord;
    Notify(ack);
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stRecordDone});
    Seq.State = stProgramRecord; // the next record, not sent yet
    Notify(ack);
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stRecordDone});
    EXPECT_EQ(Seq.State, stProgramRecord);
}

TEST_F(Receive, EightyBytesOfNoiseStayAndTheEightyFirstClearsThem) {
    Notify(ByteString(50, 0x11));
    Notify(ByteString(30, 0x12));
    EXPECT_EQ(Dm.Received().size(), 80u);
    Notify({0x13});
    EXPECT_TRUE(Dm.Received().empty());
}

// Outside identification no plain reply is awaited: a plain frame in the middle of a held
// scrambled reply does not hide the expected bytes behind it.
TEST_F(Receive, PlainFrameInsideAHeldScrambledReplyIsPassedOver) {
    ExpectProgramStartReply();
    Seq.State = stEraseBank1;
    Notify({0xEE, 0xEE, 0x00, 0x10, 0x20, 0x30}); // not the expected bytes: held
    EXPECT_EQ(Dm.Received().size(), 6u);
    Notify(Concat({PlainReply({0x12}), {0x2E}}));
    EXPECT_TRUE(Dm.Received().empty());
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stEraseNext});
}

TEST_F(Receive, BytesThatDoNotFitStartTheBufferOver) {
    ExpectProgramStartReply();
    // A scrambled marker without the expected bytes keeps everything behind it.
    Notify(Concat({{0xEE, 0xEE}, ByteString(998, 0x11)}));
    EXPECT_EQ(Dm.Received().size(), 1000u);
    const ByteString late(30, 0x22);
    Notify(late);
    EXPECT_EQ(Dm.Received(), late);
}

TEST_F(Receive, MoreThanTheBufferInOneNotificationIsTakenInPieces) {
    ExpectProgramStartReply();
    Seq.State = stEraseBank1;
    // 1024 bytes of noise, then 70 more and the acknowledgement: nothing may be skipped.
    const ByteString bytes = Concat({ByteString(1094, 0x11), {0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E}});
    Notify(bytes);
    EXPECT_EQ(Seq.State, stEraseNext);
    EXPECT_TRUE(Dm.Received().empty());
    const auto lines = Log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "RX:" + HexDump(bytes.data(), 1024));
    EXPECT_EQ(lines[1], "RX:" + HexDump(bytes.data() + 1024, 76));
}

TEST_F(Receive, OnlyTheBytesReadAreLoggedAndCounted) {
    // The port reports more than it delivers: the read ends at its interval with what came.
    Notify({0x01, 0x02, 0x03}, 10);
    EXPECT_EQ(Dm.Received(), (ByteString{0x01, 0x02, 0x03}));
    EXPECT_EQ(Log.Lines(), std::vector<std::string>{"RX:01 02 03 "});

    // A read that fails delivers nothing.
    Dm.Comm.Close();
    Notify({}, 5);
    EXPECT_EQ(Dm.Received(), (ByteString{0x01, 0x02, 0x03}));
    EXPECT_EQ(Log.Lines().size(), 1u);
}

TEST_F(Receive, FramesOnTheWireAreTheLoggedOnes) {
    Dm.SetKeySource([] { return std::uint16_t{0x1234}; });
    Dm.SendIdentify();
    EXPECT_EQ(Line.Receive(13), (ByteString{0xFF, 0xFF, 0x00, 0x80, 0x7E, 0xEE, 0xEE, 0x00, 0x12,
                                            0x34, 0xE0, 0x1F, 0xEB}));
    EXPECT_EQ(Log.Lines().size(), 3u);
}

TEST_F(Receive, NothingIsLoggedWhileTheWindowIsHidden) {
    Dm.SendIdentify();
    Notify({0x01, 0x02});
    const auto shown = Log.Lines();
    ASSERT_EQ(shown.size(), 4u);

    Log.Form.close();
    Dm.SendEnterLoader();
    Notify({0x03});
    Log.Form.show();
    EXPECT_EQ(Log.Lines(), shown);
    EXPECT_EQ(Dm.Received(), (ByteString{0x01, 0x02, 0x03}));
}

} // namespace
