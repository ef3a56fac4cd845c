// The sequencer's pacing and retry limits, with the test playing the module on a
// pseudo-terminal and, where the pacing goes by the tick counter, driving the counter itself.
#include "tests/app/AppSupport.h"

#include "engine/UMyThr.h"
#include "tests/support/TestTicks.h"
#include "tests/support/WireModule.h"
#include "tools/UTools.h"
#include "windows/UTexts.h"

#include <algorithm>

using namespace apptest;

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::Frame;
using testsupport::WireModule;
using namespace korvo::wire;

using testsupport::TestTicks;

// Polls the module while the main loop runs; when answer(frame) is true, the frame is answered with
// what the window expects. Only the newest frame is answered: the expectation is for the latest
// request, and a frame seen late, behind a newer one, must not take the newer one's answer.
bool RunModule(WireModule& module, const std::function<bool()>& done,
               const std::function<bool(const Frame&)>& answer = {},
               std::chrono::milliseconds timeout = testsupport::kPatience) {
    std::size_t seen = module.Frames.size();
    return WaitFor(done, timeout, [&] {
        module.Poll();
        for (; seen < module.Frames.size(); ++seen)
            if (answer && seen + 1 == module.Frames.size() && answer(module.Frames[seen]))
                module.Answer(DataMod->Expected());
    });
}

// Runs the main loop until the worker has noted the time of the send the module has just seen
// whole: the counter must not move before, or the next send would be timed from the moved value.
// Only the worker reads the counter, and it notes a send's time by a read once the write has ended,
// so the first read after the frame came is that note or a later one.
bool SettleSend(WireModule& module, const TestTicks& ticks) {
    module.Poll();
    const std::uint64_t reads = ticks.Reads();
    return RunModule(module, [&] { return ticks.Reads() > reads; });
}

bool IsLoaderSetUp(const Frame& f) {
    return !f.plain && (f.command == kCmdChallenge || f.command == kCmdEraseBank1 ||
                        f.command == kCmdEraseBank2);
}

// Which record a record frame carries, by its place in the order the window programs them.
int RecordOf(const Frame& f) {
    const TRecordList& records = Form1->Engine().Records();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ByteString& body = records[i].Scrambled;
        if (f.bytes.size() == body.size() + 5 &&
            std::equal(body.begin(), body.end(), f.bytes.begin() + 5))
            return static_cast<int>(i);
    }
    return -1;
}

std::vector<int> RecordSends(const WireModule& module) {
    std::vector<int> sends;
    for (const Frame& f : module.Frames)
        if (!f.plain && (f.command == kCmdRecordBank1 || f.command == kCmdRecordBank2))
            sends.push_back(RecordOf(f));
    return sends;
}

// A silent module: 12 identification requests, a cycle of 100 ms apart; Next while identifying
// sets the attempts back to 0, so 12 more follow it. The test sees each frame when its main loop
// looks, late by however busy the machine is, so the spacing is judged over the whole run: the
// first frame may have been seen late by up to a cycle.
TEST(Pacing, IdentificationIsSentTwelveTimesAHundredMillisecondsApart) {
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    for (const std::size_t nextAfter : {std::size_t{0}, std::size_t{6}}) {
        SCOPED_TRACE(nextAfter);
        WireModule module;
        Boxes boxes;
        Program program({"P=" + image});
        program.ChoosePort(module.Path());
        bool clicked = false;
        ASSERT_TRUE(RunModule(module, [&] {
            // Once the send has been counted by the worker: its write ends a few ms after the
            // frame has arrived, and the next send is 100 ms away.
            if (nextAfter && !clicked && module.Count(kIdentifyCode, true) == nextAfter &&
                Clock::now() - module.Frames.back().at >= 40ms) {
                program.Click(program.Form().ButDalej);
                clicked = true;
            }
            return program.State() == stFailed;
        }));
        module.Poll();
        const std::size_t expected = nextAfter ? nextAfter + 12 : 12;
        EXPECT_EQ(module.Count(kIdentifyCode, true), expected);
        EXPECT_EQ(module.Count(kCmdChallenge), expected);
        std::vector<Clock::time_point> probes;
        for (const Frame& f : module.Frames)
            if (f.plain && f.command == kIdentifyCode)
                probes.push_back(f.at);
        ASSERT_EQ(probes.size(), expected);
        EXPECT_GE(probes.back() - probes.front(), static_cast<int>(expected - 2) * 100ms);
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"brak urządzenia"});
        EXPECT_EQ(program.Core().ErrorText(), "brak urządzenia");
        EXPECT_TRUE(PortClosesSoon());
    }
}

// An erase that is never answered goes out again no sooner than 20000 ms by the tick counter,
// five times in all, also across the counter's wrap from its largest value to 0.
TEST(Pacing, EraseIsResentEveryTwentySecondsFiveTimes) {
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    TestTicks ticks(0xFFFFFFFFu - 30000);
    WireModule module;
    Boxes boxes;
    Program program({"P=" + image});
    program.ChoosePort(module.Path());
    const auto answerChallenge = [](const Frame& f) {
        return !f.plain && f.command == kCmdChallenge;
    };
    ASSERT_TRUE(RunModule(
        module, [&] { return module.Count(kCmdEraseBank1) == 1; }, answerChallenge));
    EXPECT_EQ(PanelColour(program.Form().PanelClrMemory), kLime);
    for (std::size_t sent = 1; sent < 5; ++sent) {
        ASSERT_TRUE(SettleSend(module, ticks));
        ticks.Advance(19999);
        RunModule(
            module, [] { return false; }, {}, 250ms);
        EXPECT_EQ(module.Count(kCmdEraseBank1), sent);
        ticks.Advance(1);
        ASSERT_TRUE(RunModule(module, [&] { return module.Count(kCmdEraseBank1) == sent + 1; }));
    }
    // The fifth send, too, has its whole interval to be answered before the update fails.
    ASSERT_TRUE(SettleSend(module, ticks));
    ticks.Advance(19999);
    RunModule(
        module, [] { return false; }, {}, 250ms);
    EXPECT_EQ(program.State(), stEraseBank1);
    ticks.Advance(1);
    ASSERT_TRUE(RunModule(module, [&] { return program.State() == stFailed; }));
    EXPECT_EQ(module.Count(kCmdEraseBank1), 5u);
    EXPECT_EQ(module.Count(kCmdEraseBank2), 0u);
    EXPECT_EQ(
        boxes.Messages,
        std::vector<std::string>{
            "No answer from the device while erasing memory"
            "\rThe module stopped answering, or the line damaged the requests (4 sent again in "
            "this pass): check the module, the cable and the adapter"});
    // The failing step is the one shown red.
    EXPECT_EQ(PanelColour(program.Form().PanelClrMemory), kRed);
    EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), ButtonFace());
    EXPECT_TRUE(PortClosesSoon());
}

// Records: each one starts with no attempts counted and goes out in its first cycle; a record
// that is not answered goes out again no sooner than 100 ms by the tick counter, 12 times in all.
TEST(Pacing, RecordsAreResentAfterAHundredMillisecondsTwelveTimesEach) {
    TempDir dir;
    const std::string image =
        dir.Write("five.img", PackSmall(SmallFirmware(1, 2, 5, {40, 30, 20}, {20, 10}), "125 EN"));
    TestTicks ticks(5000); // a low counter does not hold the first send of a state back
    WireModule module;
    Boxes boxes;
    Program program({"P=" + image});
    ASSERT_EQ(program.Core().Engine().RecordCount(), 6); // the information block in a record of its own
    program.ChoosePort(module.Path());
    // Records 0 and 1 answered at once, record 2 on its second send, record 3 never.
    const auto answer = [&](const Frame& f) {
        if (IsLoaderSetUp(f))
            return true;
        const int record = RecordOf(f);
        if (record == 0 || record == 1)
            return true;
        if (record == 2) {
            const auto sends = RecordSends(module);
            return std::count(sends.begin(), sends.end(), 2) == 2;
        }
        return false;
    };
    ASSERT_TRUE(RunModule(
        module, [&] { return RecordSends(module).size() == 3; }, answer));
    EXPECT_EQ(RecordSends(module), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(module.Count(kCmdProgramStart), 1u);
    ASSERT_TRUE(SettleSend(module, ticks));
    RunModule(
        module, [] { return false; }, answer, 250ms);
    EXPECT_EQ(RecordSends(module).size(), 3u);
    ticks.Advance(99);
    RunModule(
        module, [] { return false; }, answer, 250ms);
    EXPECT_EQ(RecordSends(module).size(), 3u);
    ticks.Advance(1);
    ASSERT_TRUE(RunModule(
        module, [&] { return RecordSends(module).size() == 5; }, answer));
    EXPECT_EQ(RecordSends(module), (std::vector<int>{0, 1, 2, 2, 3}));
    for (int send = 2; send <= 12; ++send) {
        ASSERT_TRUE(SettleSend(module, ticks));
        ticks.Advance(100);
        ASSERT_TRUE(RunModule(
            module, [&] { return RecordSends(module).size() == 4u + send; }, answer))
            << "send " << send;
    }
    ASSERT_TRUE(SettleSend(module, ticks));
    EXPECT_EQ(program.State(), stProgramRecord); // the twelfth send still waits for its answer
    ticks.Advance(100);
    ASSERT_TRUE(RunModule(
        module, [&] { return program.State() == stFailed; }, answer));
    const auto sends = RecordSends(module);
    EXPECT_EQ(std::count(sends.begin(), sends.end(), 3), 12);
    EXPECT_EQ(std::count(sends.begin(), sends.end(), 4), 0);
    // The image's first record goes out as two: the information block has one of its own.
    EXPECT_EQ(
        boxes.Messages,
        std::vector<std::string>{
            "No answer from the device while programming record 4 of 6"
            "\rThe module stopped answering, or the line damaged the requests (12 sent again in "
            "this pass): check the module, the cable and the adapter"});
    EXPECT_EQ(PanelColour(program.Form().PanelProg), kRed);
    EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), ButtonFace());
}

// A record that needed a second send spoils its pass: the window shows the erase lit again, the
// programming step no longer lit and the bar from the start, and its traffic log ends each pass
// with its count. The second pass, clean, completes the update.
TEST(Pacing, ASecondPassShowsTheEraseAndTheProgrammingAgain) {
    TempDir dir;
    const std::string image =
        dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5, {40, 30}, {20}), "125 EN"));
    TestTicks ticks(5000);
    WireModule module;
    Boxes boxes;
    Program program({"P=" + image});
    TForm1Qt& form = program.Form();
    program.Click(form.Button1); // the traffic log
    program.ChoosePort(module.Path());
    int pass = 0;
    bool lost = false, waitingForResend = false, secondPassSeen = false;
    const auto answer = [&](const Frame& f) {
        if (f.plain) { // the check after the finish
            if (module.Count(kCmdFinish) > 0)
                module.AnswerIdentification(1, 2, 5);
            return false;
        }
        pass += f.command == kCmdEraseBank1;
        waitingForResend = false;
        if (pass == 2 && f.command == kCmdEraseBank1 && !secondPassSeen) {
            secondPassSeen = true; // answered once the window has been looked at
            return false;
        }
        if (!lost && RecordOf(f) == 1) {
            lost = waitingForResend = true;
            return false;
        }
        return f.command != kCmdProgramStart;
    };
    ASSERT_TRUE(RunModule(
        module,
        [&] {
            if (waitingForResend)
                ticks.Advance(korvo::sequencer::kRecordPacingMs);
            return secondPassSeen;
        },
        answer));
    EXPECT_EQ(PanelColour(form.PanelClrMemory), kLime);
    EXPECT_EQ(PanelColour(form.PanelProg), ButtonFace());
    EXPECT_TRUE(WaitFor([&] { return form.Bar->isHidden(); }));
    module.Answer(DataMod->Expected());
    ASSERT_TRUE(RunModule(
        module, [&] { return program.State() == stDone; }, answer));
    EXPECT_TRUE(
        WaitFor([&] { return form.PanelKoniecProg->text() == korvo::texts::kCompletedOk; }));
    EXPECT_TRUE(boxes.Messages.empty());
    // A busy machine may draw a resend of its own, and a pass more: the last pass is clean.
    const std::string log = LogWindow().Memo1->toPlainText().toStdString();
    const std::size_t first = log.find("pass 1: ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.substr(first, log.find('\n', first) - first)
                  .find(" sent again, more than the 0 allowed: erasing and programming again"),
              std::string::npos)
        << log;
    const std::size_t last = log.rfind("\npass ");
    ASSERT_NE(last, std::string::npos) << log;
    const std::string end = log.substr(last + 1, log.find('\n', last + 1) - last - 1);
    EXPECT_NE(end.find(": 0 requests sent again"), std::string::npos) << end;
    EXPECT_NE(end.rfind("pass 1:", 0), 0u) << end;
}

// Abort confirmed while the worker is still writing the last send that the retry limit allows:
// the update is reset, nothing reports a failure, and no further record goes out.
TEST(Pacing, AbortDuringASendIsNotOverwrittenByTheWorker) {
    TempDir dir;
    const std::string image =
        dir.Write("big.img", PackSmall(SmallFirmware(1, 2, 5, {256}, {}), "125 EN"));
    TestTicks ticks(100000);
    WireModule module;
    Boxes boxes;
    boxes.Answer = [](const std::string&) { return true; };
    Program program({"P=" + image});
    ASSERT_EQ(program.Core().Engine().RecordCount(), 2); // the information block in a record of its own
    program.ChoosePort(module.Path());
    ASSERT_TRUE(RunModule(
        module, [&] { return RecordSends(module).size() == 1; }, IsLoaderSetUp));
    for (std::size_t send = 2; send <= 12; ++send) {
        // The write of a 266-byte frame lasts 277 ms: let it end before the counter moves on.
        ASSERT_TRUE(SettleSend(module, ticks));
        ticks.Advance(100);
        if (send == 12)
            break;
        ASSERT_TRUE(RunModule(module, [&] { return RecordSends(module).size() == send; }));
    }
    // The frame is all there at once, but its write lasts its wire time: Abort comes meanwhile.
    ASSERT_TRUE(RunModule(
        module, [&] { return module.PendingBytes() > 0 || RecordSends(module).size() == 12; }));
    program.Click(program.Form().ButStop);
    EXPECT_EQ(boxes.Questions.size(), 1u);
    bool failed = false;
    ASSERT_TRUE(RunModule(module, [&] {
        failed = failed || program.State() == stFailure || program.State() == stFailed;
        return program.State() == stSwitches;
    }));
    Pump(400ms);
    EXPECT_FALSE(failed);
    EXPECT_EQ(program.State(), stSwitches);
    EXPECT_TRUE(boxes.Messages.empty());
    EXPECT_LE(RecordSends(module).size(), 12u);
}

// A programming end that is never answered: 12 sends, then the failure with its own text.
TEST(Pacing, UnansweredProgrammingEndFailsAfterTwelveSends) {
    TempDir dir;
    const std::string image =
        dir.Write("one.img", PackSmall(SmallFirmware(1, 2, 5, {16}, {}), "125 EN"));
    WireModule module;
    Boxes boxes;
    Program program({"P=" + image});
    ASSERT_EQ(program.Core().Engine().RecordCount(), 2); // the information block in a record of its own
    program.ChoosePort(module.Path());
    const auto answer = [](const Frame& f) {
        return IsLoaderSetUp(f) || (!f.plain && f.command == kCmdRecordBank1);
    };
    ASSERT_TRUE(RunModule(
        module, [&] { return program.State() == stFailed; }, answer));
    module.Poll();
    EXPECT_EQ(module.Count(kCmdProgramEnd), 12u);
    EXPECT_EQ(module.Count(kCmdFinish), 0u);
    EXPECT_EQ(
        boxes.Messages,
        std::vector<std::string>{
            "No answer from the device at the end of programming"
            "\rThe module stopped answering, or the line damaged the requests (11 sent again in "
            "this pass): check the module, the cable and the adapter"});
    EXPECT_EQ(PanelColour(program.Form().PanelProg), kRed);
    EXPECT_TRUE(PortClosesSoon());
}

} // namespace
