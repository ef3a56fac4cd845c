// The reply matcher on buffers handed to it directly, and the single-pass pattern search.
#include "protocol/UDataMod.h"

#include "tests/protocol/ProtocolSupport.h"

#include <gtest/gtest.h>

using namespace protocoltest;

namespace {

// Feeds byte buffers straight into MatchReply and judges it by its return value and by what
// FakeSequencer recorded, so no port is opened. Two kinds of frame take part: scrambled ones,
// marked EE EE, count only against the expectation the last send left, while plain ones, marked FF
// FF, are judged by length byte and checksum. The fixture's constructor sends once to create that
// expectation. Tests then write Seq.State by hand before a call, because the state decides which
// frame is awaited and where a match leads. FindPattern, the pattern search, is tested first on
// its own.
TEST(FindPattern, Cases) {
    struct Case {
        const char* name;
        ByteString pattern;
        ByteString bytes;
        std::int32_t found;
    };
    // The two Cases with 41 41 show the limit of a single pass. For 41 42 in 41 41 42, the
    // mismatch at index 1 counts that same byte as a new first match, so 1 is found. For 41 41 42
    // in 41 41 41 42, the mismatch at index 2 keeps only one matched byte, the 42 then fails, and
    // the real occurrence at 1 is missed.
    const Case cases[] = {
        {"at the start", {0xEE, 0xEE}, {0xEE, 0xEE, 0x00}, 0},
        {"marker at its first occurrence", {0xFF, 0xFF}, {0x01, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {"at the very end", {0x41, 0x42}, {0x00, 0x00, 0x41, 0x42}, 2},
        {"restarts at the current byte", {0x41, 0x42}, {0x41, 0x41, 0x42}, 1},
        {"missed: a failed match is not re-examined",
         {0x41, 0x41, 0x42},
         {0x41, 0x41, 0x41, 0x42},
         -1},
        {"longer than the bytes", {0x01, 0x02, 0x03}, {0x01, 0x02}, -1},
        {"empty pattern", {}, {0x01, 0x02}, -1},
        {"not there", {0x10}, {0x01, 0x02}, -1},
        {"whole buffer", {0x01, 0x02}, {0x01, 0x02}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindPattern(c.pattern.data(), static_cast<std::int32_t>(c.pattern.size()),
                              c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())),
                  c.found)
            << c.name;
    const std::uint8_t one = 0x01;
    // Pattern and buffer are the same byte, so a search that read even one byte despite the count
    // of -1 would return 0.
    EXPECT_EQ(FindPattern(&one, 1, &one, -1), -1) << "negative count";
}

class Match : public ::testing::Test {
  protected:
    // The key source has to be set before the send, since the expected reply depends on the key in
    // use.
    Match() {
        Dm.SetSequencer(&Seq);
        // Programming start under key 0001 expects 2E.
        Dm.SetKeySource([] { return std::uint16_t{0x0001}; });
        Dm.SendProgramStart();
    }
    // A matched reply uses its expectation up: each case asks again, under the same key.
    void AskAgain() { Dm.SendProgramStart(); }
    bool MatchReply(const ByteString& bytes) {
        return Dm.MatchReply(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }

    // Declared before Dm, so it is destroyed after it: Dm holds a pointer to this object.
    FakeSequencer Seq;
    TDataMod Dm;
};

TEST_F(Match, ScrambledReplyMovesTheStateAsTheTableSays) {
    // The expected 2E stands last, behind two bytes that do not match it.
    const ByteString reply = {0xEE, 0xEE, 0x00, 0x4A, 0x17, 0x2E};
    struct Row {
        std::uint8_t from;
        std::uint8_t to; // == from: consumed without a change
    };
    const Row rows[] = {
        {stIdentify, stEraseBegin},
        {stEnterLoader, stEraseBegin},
        {stEraseBank1, stEraseNext},
        {stEraseBank2, stEraseDone},
        {stProgramRecord, stRecordDone},
        {stProgramEnd, stFinish},
        {stFinish, stDone},
        {stProgramStart, stProgramStart},
        {stProgramPrepare, stProgramPrepare},
        {stReset, stReset},
        {stDone, stDone},
        {stFailed, stFailed},
    };
    for (const Row& row : rows) {
        AskAgain();
        // Assigned directly, not through SetState, so that setting up a row leaves no entry in
        // Transitions.
        Seq.State = row.from;
        Seq.Transitions.clear();
        EXPECT_TRUE(MatchReply(reply)) << int(row.from);
        EXPECT_EQ(Seq.State, row.to) << int(row.from);
        // The count tells "no SetState call" from "SetState called with the same state", which the
        // check on State alone cannot.
        EXPECT_EQ(Seq.Transitions.size(), row.from == row.to ? 0u : 1u) << int(row.from);
    }
    EXPECT_TRUE(Seq.VersionReplies.empty());
}

// The programming start's answer is not awaited: once the worker has given it up, its late
// arrival in the records' state acknowledges no record.
TEST_F(Match, AReplyNoLongerAwaitedAcknowledgesNothing) {
    const ByteString reply = {0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E};
    Dm.ForgetExpected();
    Seq.State = stProgramRecord;
    EXPECT_FALSE(MatchReply(reply));
    EXPECT_TRUE(Seq.Transitions.empty());
    // The same bytes in the same state are accepted once a request is pending again, so the
    // refusal above came from the forgotten expectation and not from the frame.
    AskAgain();
    EXPECT_TRUE(MatchReply(reply));
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stRecordDone});
}

TEST_F(Match, ScrambledReplyCases) {
    struct Case {
        const char* name;
        ByteString bytes;
        bool consumed;
    };
    // The search for 2E starts behind the marker and needs at least five bytes counted from it. EE
    // EE 00 2E 00 just reaches five and matches at offset 3; in 2E EE EE 2E 2E only four remain
    // from the marker, so neither 2E behind it counts.
    const Case cases[] = {
        {"expected bytes in the key field", {0xEE, 0xEE, 0x00, 0x2E, 0x00}, true},
        {"expected bytes behind noise and a long body",
         {0x05, 0x06, 0xEE, 0xEE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x2E},
         true},
        {"other bytes", {0xEE, 0xEE, 0x00, 0x01, 0x02, 0x03}, false},
        {"expected byte only ahead of the marker", {0x2E, 0xEE, 0xEE, 0x00, 0x01, 0x02}, false},
        {"fewer than five bytes from the marker", {0x2E, 0xEE, 0xEE, 0x2E, 0x2E}, false},
    };
    for (const Case& c : cases) {
        AskAgain();
        Seq.State = stEraseBank1;
        EXPECT_EQ(MatchReply(c.bytes), c.consumed) << c.name;
        EXPECT_EQ(Seq.State, c.consumed ? stEraseNext : stEraseBank1) << c.name;
    }
}

TEST(MatchBeforeAnyCommand, ScrambledReplyIsNotAccepted) {
    FakeSequencer seq;
    seq.State = stIdentify;
    TDataMod dm;
    dm.SetSequencer(&seq);
    // Nothing has been sent, so there is no expectation; the zeros also show that an unset one is
    // not taken for an expected zero byte.
    const ByteString reply = {0xEE, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(dm.MatchReply(reply.data(), static_cast<std::int32_t>(reply.size())));
    EXPECT_TRUE(seq.Transitions.empty());
}

TEST_F(Match, IdentificationReplyGoesToTheVersionCheckInIdentifyOnly) {
    const ByteString reply = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    // Four header bytes, seven of body and one checksum. Its length byte is 8, body plus checksum.
    ASSERT_EQ(reply.size(), 12u);
    const ByteString framed = Concat({{0x31, 0x32}, reply, {0x33}});

    Seq.State = stIdentify;
    EXPECT_TRUE(MatchReply(framed));
    ASSERT_EQ(Seq.VersionReplies.size(), 1u);
    EXPECT_EQ(Seq.VersionReplies[0], reply); // from the marker on, the whole frame

    // In these states the frame is still consumed, but the version check is not called again.
    for (std::uint8_t state : {stEnterLoader, stEraseBank1, stReset, stOlderFirmware}) {
        Seq.State = state;
        EXPECT_TRUE(MatchReply(reply)) << int(state);
    }
    EXPECT_EQ(Seq.VersionReplies.size(), 1u);
    EXPECT_TRUE(Seq.Transitions.empty());
}

TEST_F(Match, PlainReplyCases) {
    const ByteString good = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    ByteString badSum = good;
    // Flips the lowest bit, 8E to 8F, so the length stays right and only the checksum can cause
    // the refusal.
    badSum.back() ^= 0x01;
    struct Case {
        const char* name;
        ByteString bytes;
        bool consumed;
        std::size_t versionChecks;
    };
    const Case cases[] = {
        {"complete identification reply", good, true, 1},
        {"any other reply code", PlainReply({0x12, 0x34}), true, 0},
        // Length byte 5: offsets 5 to 8 would run into the checksum.
        {"identification reply too short for the version", PlainReply({0x80, 0x00, 0x01, 0x02}),
         true, 0},
        {"shortest reply", PlainReply({}), true, 0},
        // Its checksum byte stands where the reply code would be, and happens to be 80.
        {"one-byte reply whose checksum reads as the identification code",
         {0xFF, 0xFF, 0x81, 0x01, 0x80},
         true,
         0},
        {"wrong checksum", badSum, false, 0},
        {"length byte 0", {0xFF, 0xFF, 0x00, 0x00, 0xFE, 0x00}, false, 0},
        {"not yet complete", ByteString(good.begin(), good.end() - 1), false, 0},
        {"fewer than five bytes from the marker", {0x00, 0xFF, 0xFF, 0x00, 0x08}, false, 0},
        {"no marker", ByteString(80, 0x11), false, 0},
    };
    // No AskAgain is needed here: these buffers hold no scrambled marker, so the expectation plays
    // no part.
    for (const Case& c : cases) {
        Seq.State = stIdentify;
        Seq.VersionReplies.clear();
        EXPECT_EQ(MatchReply(c.bytes), c.consumed) << c.name;
        EXPECT_EQ(Seq.VersionReplies.size(), c.versionChecks) << c.name;
        EXPECT_TRUE(Seq.Transitions.empty()) << c.name;
    }
}

TEST_F(Match, PlainMarkerWinsOverAnEarlierScrambledOneWhileIdentifying) {
    // The scrambled acknowledgement is there, but the identification reply behind it decides.
    const ByteString identification = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    Seq.State = stIdentify;
    EXPECT_TRUE(MatchReply(Concat({{0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E}, identification})));
    EXPECT_EQ(Seq.VersionReplies.size(), 1u);
    EXPECT_TRUE(Seq.Transitions.empty());

    // Outside identification the module sends no plain frame: the acknowledgement counts.
    Seq.State = stEraseBank1;
    // Matches without a new request, which shows that the identification reply above left the
    // expectation unspent although an acknowledgement stood ahead of it.
    EXPECT_TRUE(MatchReply(Concat({{0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E}, PlainReply({0x12})})));
    EXPECT_EQ(Seq.Transitions, std::vector<std::uint8_t>{stEraseNext});
}

// A plain frame that no state awaits, read together with the first byte of the acknowledgement
// behind it: that byte stays, so the acknowledgement is still found once the rest has come.
TEST_F(Match, PassedOverPlainFrameKeepsTheMarkerByteBehindIt) {
    // Seven bytes of valid frame, FF FF 00 03 12 34 47, then the first half of a possible EE EE
    // marker.
    const ByteString stray = Concat({PlainReply({0x12, 0x34}), {0xEE}});
    for (const std::uint8_t state : {stEraseBank1, stIdentify}) {
        AskAgain();
        Seq.State = state;
        Seq.Transitions.clear();
        EXPECT_FALSE(MatchReply(stray)) << int(state);
        // Hands over the whole buffer again with the rest appended, as a receiver that kept the
        // earlier bytes would.
        EXPECT_TRUE(MatchReply(Concat({stray, {0xEE, 0x00, 0x4A, 0x17, 0x2E}}))) << int(state);
        EXPECT_EQ(Seq.Transitions.size(), 1u) << int(state);
    }
    Seq.State = stEraseBank1;
    Seq.Transitions.clear();
    // The byte after EE is 01, so no marker forms and the call consumes everything. The
    // expectation was spent in the loop, but without a marker it is not needed.
    EXPECT_TRUE(MatchReply(Concat({stray, {0x01}}))) << "no marker followed: passed over";
    EXPECT_TRUE(Seq.Transitions.empty());
}

TEST(MatchWithoutSequencer, RepliesAreConsumedAndNothingIsCalled) {
    TDataMod dm;
    dm.SetKeySource([] { return std::uint16_t{0x0001}; });
    dm.SendProgramStart();
    const ByteString scrambled = {0xEE, 0xEE, 0x00, 0x00, 0x01, 0x2E};
    const ByteString plain = PlainReply({0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00});
    // With no sequencer there is no state to ask for, yet both kinds of frame must still report as
    // consumed. The counts 6 and 12 are the full frame sizes.
    EXPECT_TRUE(dm.MatchReply(scrambled.data(), 6));
    EXPECT_TRUE(dm.MatchReply(plain.data(), 12));
}

} // namespace
