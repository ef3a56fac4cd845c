// Programming passes: the requests a pass had to send again decide whether the information block
// is written, or both banks are erased and programmed again; after the last pass allowed the
// update fails and names the line. The module is played by the test on a pseudo-terminal, and
// the tick counter moves only when a lost request is to go out again, so the engine sends again
// exactly what the test loses.
#include "engine/UMyThr.h"
#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "tests/support/Boxes.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestTicks.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WireModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using korvo::engine::TPassPolicy;
using korvo::engine::TUpdateEngine;
using testsupport::Frame;
using testsupport::WaitFor;
using namespace korvo::wire;

namespace {

// The display steps, and the lines of the traffic log that tell of the passes.
class Recorder : public korvo::engine::TUpdateObserver {
  public:
    void ShowErasing() override { Add("ShowErasing"); }
    void ShowProgramming() override { Add("ShowProgramming"); }
    void LogLine(const std::string& line) override {
        if (line.rfind("pass ", 0) == 0 || line.rfind("an answer came late", 0) == 0)
            Add(line);
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    void Clear() {
        std::lock_guard lock(FLock);
        FEvents.clear();
    }

  private:
    void Add(const std::string& event) {
        std::lock_guard lock(FLock);
        FEvents.push_back(event);
    }
    std::mutex FLock;
    std::vector<std::string> FEvents;
};

// What the test knows of a frame the engine sent: the pass it belongs to (the count of erases
// of bank 1 so far) and, for a record, its position in the engine's records (-1 otherwise).
struct TSent {
    int Pass;
    int Record;
    Frame Bytes; // a copy: the module's list of frames grows while the test looks back
};

class PassTest : public ::testing::Test {
  protected:
    PassTest() {
        // Three image records; the engine programs four: the block goes alone, last.
        const auto firmware = testsupport::SmallFirmware(1, 2, 5, {64, 40}, {32});
        const std::string path = Dir.Write("small.img", testsupport::PackSmall(firmware, "125 EN"));
        EXPECT_TRUE(Image.LoadImage(path));
        Engine.SetImage(*RecordList, 125);
    }

    int RecordOf(const Frame& f) const {
        const TRecordList& records = Engine.Records();
        for (std::size_t i = 0; i < records.size(); ++i)
            if (f.bytes.size() == records[i].Scrambled.size() + kFrameHeaderSize &&
                std::equal(records[i].Scrambled.begin(), records[i].Scrambled.end(),
                           f.bytes.begin() + kFrameHeaderSize))
                return static_cast<int>(i);
        return -1;
    }

    // Plays the module until done(): it answers every request of the loader except those that
    // lose() picks; a record that lost its answer goes out again once the counter has moved on.
    // Returns the frames the engine sent, each with its pass.
    // before(sent) runs ahead of each answer.
    std::vector<TSent> Play(const std::function<bool(const TSent&)>& lose,
                            const std::function<bool()>& done,
                            const std::function<void(const TSent&)>& before = {}) {
        std::vector<TSent> sent;
        int pass = 0;
        bool resendDue = false;
        const bool finished = WaitFor([&] {
            Module.Poll();
            for (std::size_t i = sent.size(); i < Module.Frames.size(); ++i) {
                const Frame& f = Module.Frames[i];
                pass += !f.plain && f.command == kCmdEraseBank1;
                sent.push_back({pass, f.plain ? -1 : RecordOf(f), f});
                resendDue = false;
                if (f.plain || f.command == kCmdProgramStart)
                    continue;
                if (lose(sent.back())) {
                    resendDue = sent.back().Record >= 0;
                    continue;
                }
                if (before)
                    before(sent.back());
                Module.Answer(Engine.Protocol().Expected());
            }
            // Until the lost record goes out again: its write takes its wire time before the
            // engine takes the time of the send, so the counter goes on moving.
            if (resendDue)
                Ticks.Advance(korvo::sequencer::kRecordPacingMs);
            return done();
        });
        EXPECT_TRUE(finished) << int(Engine.GetState());
        return sent;
    }

    static int Count(const std::vector<TSent>& sent, const std::function<bool(const TSent&)>& is) {
        return static_cast<int>(std::count_if(sent.begin(), sent.end(), is));
    }

    testsupport::TempDir Dir;
    testsupport::Boxes Boxes;
    testsupport::TestTicks Ticks{1000};
    TFirmWare Image;
    testsupport::WireModule Module;
    Recorder Observer;
    TUpdateEngine Engine{&Observer};
};

// Each frame's first send in the first pass only, or in every pass.
std::function<bool(const TSent&)> FirstSendOf(std::function<bool(const TSent&)> which,
                                              bool everyPass = false) {
    auto seen = std::make_shared<std::vector<int>>();
    return [which, everyPass, seen](const TSent& s) {
        if (!which(s) || (!everyPass && s.Pass != 1) ||
            std::find(seen->begin(), seen->end(), s.Pass) != seen->end())
            return false;
        seen->push_back(s.Pass);
        return true;
    };
}

// A pass that needed a request sent again is not trusted: both banks are erased and programmed
// again, and only then is the information block written. Where the policy allows the resend,
// one pass is enough. The counts allow for a busy machine, where an answer taken late draws a
// resend of its own.
TEST_F(PassTest, APassThatNeededResendsIsErasedAndProgrammedAgain) {
    struct Case {
        const char* Name;
        TPassPolicy Policy;
        std::function<bool(const TSent&)> Lose;
        int Passes;
        bool BlockOnce; // the damage is seen before the block goes out
    };
    const auto secondRecord = [](const TSent& s) { return s.Record == 1; };
    const auto programmingEnd = [](const TSent& s) {
        return s.Record < 0 && s.Bytes.command == kCmdProgramEnd;
    };
    const Case cases[] = {
        {"a record's answer lost", {}, FirstSendOf(secondRecord), 2, true},
        {"the programming end's answer lost", {}, FirstSendOf(programmingEnd), 2, false},
        {"a resend the policy allows", {5, 3}, FirstSendOf(secondRecord), 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine.SetPassPolicy(c.Policy);
        Engine.Start();
        ASSERT_TRUE(WaitFor([&] { return Engine.GetState() == stSwitches; }));
        ASSERT_TRUE(Engine.OpenPort(Module.Path()));
        const std::vector<TSent> sent = Play(c.Lose, [&] { return Engine.GetState() == stDone; });

        const std::vector<std::int32_t> resends = Engine.PassResends();
        ASSERT_GE(resends.size(), static_cast<std::size_t>(c.Passes));
        EXPECT_GE(resends.front(), 1);
        EXPECT_LE(resends.back(), c.Policy.MaxResends);
        const int passes = static_cast<int>(resends.size());
        EXPECT_EQ(Count(sent, [](const TSent& s) { return s.Bytes.command == kCmdEraseBank2; }),
                  passes);
        // The block's record goes out after every other record of its pass, in the last pass
        // once; a pass judged before it never sends it.
        const int block = Engine.BlockIndex();
        ASSERT_EQ(block, Engine.RecordCount() - 1);
        for (auto s = sent.begin(); s != sent.end(); ++s) {
            if (s->Record == block) {
                EXPECT_TRUE(std::none_of(s + 1, sent.end(), [&](const TSent& later) {
                    return later.Pass == s->Pass && later.Record >= 0 && later.Record != block;
                }));
            }
        }
        EXPECT_EQ(
            Count(sent, [&](const TSent& s) { return s.Record == block && s.Pass == passes; }), 1);
        if (c.BlockOnce) {
            EXPECT_EQ(Count(sent, [&](const TSent& s) { return s.Record == block; }), 1);
        }
        EXPECT_EQ(Count(sent, [](const TSent& s) { return s.Bytes.command == kCmdFinish; }), 1);

        // Each pass shows the erase and the programming again, and ends with its line.
        std::vector<std::string> expected;
        for (int pass = 1; pass <= passes; ++pass) {
            expected.insert(expected.end(), {"ShowErasing", "ShowProgramming"});
            const std::int32_t n = resends[static_cast<std::size_t>(pass - 1)];
            std::string line = "pass " + std::to_string(pass) + ": " + std::to_string(n) +
                               (n == 1 ? " request" : " requests") + " sent again";
            if (pass < passes)
                line += ", more than the " + std::to_string(c.Policy.MaxResends) +
                        " allowed: erasing and programming again";
            expected.push_back(line);
        }
        EXPECT_EQ(Observer.Events(), expected);

        Engine.Stop();
        Engine.Abort();
        Module.Frames.clear();
        Observer.Clear();
    }
}

// The answer to a record's or a programming end's first send comes after the request went out
// again: the module took both whole, and the line lost nothing. The pass does not count it.
TEST_F(PassTest, AnAnswerThatComesLateIsNotCounted) {
    struct Case {
        const char* Name;
        std::function<bool(const TSent&)> Lost; // the first send whose answer comes late
        std::function<bool(const TSent&)> Next; // the send the late answer comes ahead of
    };
    const auto record = [](int index) {
        return [index](const TSent& s) { return s.Record == index; };
    };
    const auto programmingEnd = [](const TSent& s) {
        return s.Record < 0 && s.Bytes.command == kCmdProgramEnd;
    };
    const Case cases[] = {
        {"a record", record(1), record(2)},
        {"the programming end", programmingEnd, programmingEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine.Start();
        ASSERT_TRUE(Engine.OpenPort(Module.Path()));
        ByteString late; // the module's answer to the first send, held back
        bool sentLate = false;
        const auto lose = [&](const TSent& s) {
            if (!late.empty() || !c.Lost(s))
                return false;
            // The module's own answer frame: a record's under its own key, the programming
            // end's under the key that follows the request's payload.
            std::uint16_t key = static_cast<std::uint16_t>(s.Bytes.bytes[kKeyHighPos] << 8 |
                                                           s.Bytes.bytes[kKeyLowPos]);
            ByteString plain(kRecordAnswer.begin(), kRecordAnswer.end());
            if (s.Record < 0) {
                for (std::size_t i = kFrameHeaderSize; i < s.Bytes.bytes.size(); ++i)
                    key = KeyStep(key, s.Bytes.bytes[i]);
                plain = {kCmdProgramEnd, kProgramEndTail};
            }
            late = ScrambledFrame(key, plain);
            return true;
        };
        const auto before = [&](const TSent& s) {
            if (!late.empty() && !sentLate && c.Next(s)) {
                Module.Send(late);
                sentLate = true;
            }
        };
        const std::vector<TSent> sent = Play(
            lose, [&] { return Engine.GetState() == stDone; }, before);
        EXPECT_TRUE(sentLate);
        // Every send again in the first pass counts but the one answered late. A busy machine
        // may answer the programming end late too, which draws a send again of its own.
        int again = 0;
        std::vector<int> records;
        for (const TSent& s : sent) {
            if (s.Pass != 1 || (s.Record < 0 && s.Bytes.command != kCmdProgramEnd))
                continue;
            const bool first = std::find(records.begin(), records.end(), s.Record) == records.end();
            again += !first;
            if (first)
                records.push_back(s.Record);
        }
        ASSERT_FALSE(Engine.PassResends().empty());
        EXPECT_EQ(Engine.PassResends().front(), again - 1);
        const std::vector<std::string> events = Observer.Events();
        EXPECT_NE(std::find(events.begin(), events.end(),
                            "an answer came late: a request sent again is not counted"),
                  events.end());
        Engine.Stop();
        Engine.Abort();
        Module.Frames.clear();
        Observer.Clear();
    }
}

// A line that damages every pass: the update fails after the last pass the policy allows, with
// the step's text and the line named on a line of its own. The block was never written, so the
// module stays in its loader.
TEST_F(PassTest, ALineThatDamagesEveryPassFailsAndNamesTheLine) {
    Engine.SetPassPolicy({0, 2});
    Engine.Start();
    ASSERT_TRUE(Engine.OpenPort(Module.Path()));
    const std::vector<TSent> sent =
        Play(FirstSendOf([](const TSent& s) { return s.Record == 1; }, true),
             [&] { return Engine.GetState() == stFailure; });
    EXPECT_EQ(Engine.ErrorText(),
              "Flash programming was not completed\rThe line damaged requests in each of 2 "
              "passes; the module stays in its loader: use a shorter or shielded cable, or "
              "another adapter");
    EXPECT_TRUE(Engine.LineDamagedEveryPass());
    EXPECT_TRUE(Engine.LeftInLoader());
    EXPECT_EQ(Engine.PassResends().size(), 2u);
    const int block = Engine.BlockIndex();
    EXPECT_EQ(Count(sent, [&](const TSent& s) { return s.Record == block; }), 0);
    EXPECT_EQ(Count(sent, [](const TSent& s) { return s.Bytes.command == kCmdProgramEnd; }), 0);
    EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
    // The line is told once the engine's lock is let go, just after the state changed.
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> events = Observer.Events();
        const std::string end = "more than the 0 allowed: the update fails";
        return !events.empty() && events.back().rfind("pass 2: ", 0) == 0 &&
               events.back().size() > end.size() &&
               events.back().compare(events.back().size() - end.size(), end.size(), end) == 0;
    }));
}

// A port that goes away in a state without a failure text of its own (between two steps) fails
// with the text of the step it was in, never with an empty line or an earlier failure's text.
TEST_F(PassTest, APortThatGoesAwayBetweenStepsNamesTheStep) {
    const std::string gone = "\rThe port went away: the adapter was unplugged or the line hung up";
    const std::string erasing = "No answer from the device while erasing memory" + gone;
    const std::string record = "No answer from the device while programming record ";
    struct Case {
        std::uint8_t State;
        std::int32_t Record;
        std::string Text;
    };
    const Case cases[] = {
        {stEraseBegin, -1, erasing},
        {stEraseNext, -1, erasing},
        {stEraseDone, -1, erasing},
        {stProgramStart, -1, record + "1 of 4" + gone},
        {stProgramPrepare, 0, record + "1 of 4" + gone},
        {stRecordDone, 2, record + "3 of 4" + gone},
    };
    // No worker runs: the states stay as set.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.State));
        Engine.SetState(stIdentify);
        Engine.SetState(stFailure); // an earlier failure's text, which must not come back
        ASSERT_EQ(Engine.ErrorText(), "brak urządzenia");
        Engine.SetState(c.State);
        Engine.SetRecordIndex(c.Record);
        Engine.Comm().OnPortGone(&Engine.Comm());
        EXPECT_EQ(Engine.GetState(), stFailure);
        EXPECT_EQ(Engine.ErrorText(), c.Text);
    }
}

} // namespace
