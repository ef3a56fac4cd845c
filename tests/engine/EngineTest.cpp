// The update engine on its own: whole updates against the simulated module, the version
// prompts, identification alone, the check after the finish, an abort at each stage and a
// failure at each stage with its text. The main thread serves the engine's hand-offs through
// platform::WaitServing, as a program without a window does.
#include "engine/UMyThr.h"
#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "platform/Platform.h"
#include "sim/ModuleSim.h"
#include "tests/support/Boxes.h"
#include "tests/support/SimModules.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestTicks.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WireModule.h"
#include "wire/Wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using korvo::engine::TUpdateEngine;

namespace {

using testsupport::WaitFor;

// What the engine reported, in order.
class Recorder : public korvo::engine::TUpdateObserver {
  public:
    void ShowReset() override { Add("ShowReset"); }
    void ShowErasing() override { Add("ShowErasing"); }
    void ShowProgramming() override { Add("ShowProgramming"); }
    void ShowCompleted() override { Add("ShowCompleted"); }
    void StateChanged(std::uint8_t, std::uint8_t to) override {
        std::lock_guard lock(FLock);
        States.push_back(to);
    }
    void DeviceIdentified(std::uint8_t status, std::int32_t version) override {
        Add("Identified " + std::to_string(status) + " " + std::to_string(version));
    }
    void RecordStarted(std::int32_t index, std::int32_t count) override {
        Add("Record " + std::to_string(index) + "/" + std::to_string(count));
    }
    void LogLine(const std::string& line) override {
        ++LogLines;
        TxLines += line.rfind("TX:", 0) == 0;
    }

    std::vector<std::string> Events() {
        std::lock_guard lock(FLock);
        return FEvents;
    }
    bool Saw(std::uint8_t state) {
        std::lock_guard lock(FLock);
        return std::find(States.begin(), States.end(), state) != States.end();
    }

    std::vector<std::uint8_t> States;
    std::atomic<int> LogLines{0};
    std::atomic<int> TxLines{0};

  private:
    void Add(const std::string& event) {
        std::lock_guard lock(FLock);
        FEvents.push_back(event);
    }
    std::mutex FLock;
    std::vector<std::string> FEvents;
};

using testsupport::TestTicks;

using testsupport::Module;

// An engine with a small image of version 1.25 (four records over both banks, which the engine
// programs as five: the information block in a record of its own), started.
class EngineTest : public ::testing::Test {
  protected:
    EngineTest() {
        Firmware = testsupport::SmallFirmware(1, 2, 5, {64, 40}, {32, 16});
        const std::string path = Dir.Write("small.img", testsupport::PackSmall(Firmware, "125 EN"));
        EXPECT_TRUE(Image.LoadImage(path));
        Records = *RecordList;
        Engine.SetImage(Records, korvo::image::VersionNumber(Image.GetHeader().FVersion));
        Engine.Start();
        EXPECT_TRUE(WaitFor([&] { return Engine.GetState() == stSwitches; }));
    }

    bool WaitState(std::uint8_t state, std::chrono::milliseconds timeout = testsupport::kPatience) {
        return WaitFor([&] { return Engine.GetState() == state; }, timeout);
    }
    // Opens the port and answers a version prompt with answer, if one comes.
    void Begin(sim::Simulator& module, bool answer = true) {
        ASSERT_TRUE(Engine.OpenPort(module.DevicePath())) << Engine.Comm().LastOpenError();
        ASSERT_TRUE(WaitFor([&] {
            const std::uint8_t s = Engine.GetState();
            if (s == stOlderFirmware || s == stSameFirmware || s == stNewerFirmware)
                Engine.AnswerPrompt(answer);
            return s != stIdentify;
        }));
    }

    testsupport::TempDir Dir;
    testsupport::Boxes Boxes;
    korvo::image::TFirmwareMemory Firmware;
    TFirmWare Image;
    TRecordList Records;
    Recorder Observer;
    TUpdateEngine Engine{&Observer};
};

TEST_F(EngineTest, UpdatesAnOlderModuleAndShowsEachStepInOrder) {
    sim::Simulator module(Module(124));
    Begin(module);
    ASSERT_TRUE(WaitState(stDone));
    ASSERT_TRUE(WaitFor([&] { return Observer.Events().back() == "ShowCompleted"; }));
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), testsupport::ExpectedFlash(Firmware)),
              "");
    EXPECT_EQ(Observer.Events(),
              (std::vector<std::string>{"ShowReset", "Identified 0 124", "ShowErasing",
                                        "ShowProgramming", "Record 0/5", "Record 1/5", "Record 2/5",
                                        "Record 3/5", "Record 4/5", "ShowCompleted"}));
    EXPECT_EQ(Engine.DeviceVersionNumber(), 124);
    EXPECT_GT(Observer.LogLines, 0);
    EXPECT_TRUE(Boxes.Messages.empty());

    // The module now runs the image's version, and says so when asked.
    ASSERT_TRUE(WaitFor([&] { return module.ReportedVersion() == 125; }));
    Engine.Verify();
    ASSERT_TRUE(WaitState(stSameFirmware));
    EXPECT_EQ(Engine.DeviceVersionNumber(), 125);
}

TEST_F(EngineTest, ModuleInItsLoaderIsErasedWithoutAPrompt) {
    sim::Simulator module(Module(125, /*noFirmware=*/true));
    Begin(module);
    ASSERT_TRUE(WaitState(stDone));
    EXPECT_FALSE(Observer.Saw(stNewerFirmware));
    EXPECT_FALSE(Observer.Saw(stEnterLoader));
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), testsupport::ExpectedFlash(Firmware)),
              "");
}

TEST_F(EngineTest, VersionPromptsAndTheirAnswers) {
    struct Case {
        int version;
        std::uint8_t prompt;
        bool answer;
        std::uint8_t after;
    };
    const Case cases[] = {
        {124, stNewerFirmware, false, stSwitches},
        {125, stSameFirmware, false, stSwitches},
        {126, stOlderFirmware, true, stDone},
        {205, stUnsupported, false, stUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        sim::Simulator module(Module(c.version));
        Begin(module, c.answer);
        EXPECT_TRUE(Observer.Saw(c.prompt));
        EXPECT_TRUE(WaitState(c.after)) << int(Engine.GetState());
        EXPECT_EQ(Engine.DeviceVersionNumber(), c.version);
        Engine.Abort();
        ASSERT_TRUE(WaitState(stSwitches));
    }
}

TEST_F(EngineTest, IdentifyOnlyLeavesTheModuleAsItIs) {
    Engine.SetIdentifyOnly(true);
    {
        sim::Simulator module(Module(125, /*noFirmware=*/true));
        ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
        ASSERT_TRUE(WaitState(stSwitches));
        EXPECT_TRUE(Engine.AnsweredFromLoader());
        Engine.Abort();
        for (const sim::ReceivedFrame& frame : module.Received())
            EXPECT_TRUE(frame.note.find("challenge") != std::string::npos ||
                        frame.note.find("probe") != std::string::npos || frame.bytes.size() == 5)
                << frame.note;
        EXPECT_EQ(module.Flash(), std::vector<std::uint8_t>(korvo::wire::kFirmwareSize, 0xFF));
    }
    sim::Simulator module(Module(124));
    ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
    ASSERT_TRUE(WaitState(stNewerFirmware));
    EXPECT_FALSE(Engine.AnsweredFromLoader());
    EXPECT_EQ(Engine.DeviceVersionNumber(), 124);
    Engine.Abort();
    EXPECT_EQ(module.ReportedVersion(), 124);
}

// A module that restarts as at power-on mid-programming starts in its loader, because the record
// holding its firmware's information block goes out last: the loader takes the records that
// follow, and the update ends with the whole image in flash.
TEST_F(EngineTest, InformationBlockGoesLastSoAModuleCutOffMidwayStartsInItsLoader) {
    sim::Options options = Module(124);
    options.restartAfter = 2;
    sim::Simulator module(options);
    Begin(module);
    ASSERT_TRUE(WaitState(stDone)) << Engine.ErrorText();
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), testsupport::ExpectedFlash(Firmware)),
              "");

    std::vector<std::pair<int, int>> written; // bank command and address, in the order taken
    for (const sim::ReceivedFrame& frame : module.Received()) {
        if (!frame.accepted || frame.note != "record")
            continue;
        const std::uint16_t key = static_cast<std::uint16_t>(frame.bytes[3] << 8 | frame.bytes[4]);
        const ByteString body =
            Descramble(ByteString(frame.bytes.begin() + 5, frame.bytes.end()), key);
        written.emplace_back(body[0], body[1] << 8 | body[2]);
    }
    ASSERT_FALSE(written.empty());
    const std::pair<int, int> infoBlock{korvo::wire::kCmdRecordBank1, 0};
    EXPECT_EQ(written.back(), infoBlock);
    EXPECT_EQ(std::count(written.begin(), written.end(), infoBlock), 1);
}

// Where the engine checks what it finished, the restarted module must report the image's
// version: firmware that carries another version than the image's header fails the update.
TEST_F(EngineTest, CheckAfterTheFinishWantsTheImagesVersion) {
    Engine.SetCheckAfterFinish(true);
    {
        sim::Simulator module(Module(124));
        Begin(module);
        ASSERT_TRUE(WaitState(stDone)) << Engine.ErrorText();
        ASSERT_TRUE(WaitFor([&] { return Observer.Events().back() == "ShowCompleted"; }));
        EXPECT_EQ(Observer.Events().end()[-2], "Identified 0 125"); // the restarted module
        Engine.Abort();
        ASSERT_TRUE(WaitState(stSwitches));
    }
    // A build mistake: the firmware inside says 1.30, the header 1.25.
    const auto mislabelled = testsupport::SmallFirmware(1, 3, 0, {64, 40}, {32, 16});
    const std::string path =
        Dir.Write("mislabelled.img", testsupport::PackSmall(mislabelled, "125 EN"));
    TFirmWare image;
    ASSERT_TRUE(image.LoadImage(path));
    TUpdateEngine engine(&Observer);
    engine.SetImage(*RecordList, 125);
    engine.SetCheckAfterFinish(true);
    engine.Start();
    sim::Simulator module(Module(124));
    ASSERT_TRUE(engine.OpenPort(module.DevicePath()));
    ASSERT_TRUE(WaitFor(
        [&] {
            if (engine.GetState() == stNewerFirmware)
                engine.AnswerPrompt(true);
            return engine.GetState() == stFailure;
        },
        20s));
    EXPECT_EQ(engine.ErrorText(), "After programming the device reports version 1.30, not the "
                                  "image's 1.25");
    EXPECT_FALSE(engine.LeftInLoader());
    EXPECT_EQ(module.ReportedVersion(), 130);
}

// A line that hangs up mid-programming ends the update at once: the step's text, the reason on
// a line of its own, and no more sends into the line.
TEST_F(EngineTest, PortThatGoesAwayEndsTheUpdateAtOnce) {
    sim::Options options = Module(125, true);
    options.hangupAfter = 2;
    {
        sim::Simulator module(options);
        ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
        ASSERT_TRUE(WaitState(stFailure)) << int(Engine.GetState());
        EXPECT_EQ(Engine.ErrorText(),
                  "No answer from the device while programming record 2 of 5\r"
                  "The port went away: the adapter was unplugged or the line hung up");
        EXPECT_TRUE(Engine.PortGone());
        EXPECT_TRUE(Engine.LeftInLoader());
        // The port closes once the engine's lock is let go, just after the state changed.
        EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
        // A send that the worker had begun as the line went may still be logged; none follows.
        const int sent = Observer.TxLines;
        WaitFor([] { return false; }, 300ms);
        EXPECT_LE(Observer.TxLines, sent + 1);
        Engine.Abort();
        ASSERT_TRUE(WaitState(stSwitches));
    }
    // Plugged back (a new line): the next update runs as usual.
    sim::Simulator module(Module(125, true));
    ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
    ASSERT_TRUE(WaitState(stDone)) << Engine.ErrorText();
    EXPECT_FALSE(Engine.PortGone());
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), testsupport::ExpectedFlash(Firmware)),
              "");
}

// Abort at each stage: the port closes at once, the engine is back at the start and nothing more
// goes out.
TEST_F(EngineTest, AbortAtEachStage) {
    struct Case {
        const char* name;
        sim::Options options;
        std::uint8_t stage;
    };
    sim::Options silent = Module(125);
    silent.silent = true;
    sim::Options slowErase = Module(125, true);
    slowErase.eraseMs = 60000;
    sim::Options stall = Module(125, true);
    stall.stallAfter = 2;
    const Case cases[] = {{"identifying", silent, stIdentify},
                          {"erasing", slowErase, stEraseBank1},
                          {"programming", stall, stProgramRecord}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator module(c.options);
        ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
        ASSERT_TRUE(WaitState(c.stage));
        Engine.Abort();
        EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
        // The worker's cycle that showed the reset came after any send it had begun as the abort
        // came; nothing goes out after it.
        ASSERT_TRUE(WaitState(stSwitches));
        const int sent = Observer.TxLines;
        WaitFor([] { return false; }, 300ms);
        EXPECT_EQ(Observer.TxLines, sent);
    }
}

// A failure at each stage: the state, the text, the port closed.
TEST_F(EngineTest, FailureAtEachStageNamesIt) {
    struct Case {
        const char* name;
        sim::Options options;
        std::string text;
    };
    sim::Options silent = Module(125);
    silent.silent = true;
    sim::Options stall = Module(125, true);
    stall.stallAfter = 2;
    sim::Options stallAtEnd = Module(125, true);
    stallAtEnd.stallAfter = 5;
    const std::string silence = "\rThe module stopped answering, or the line damaged the requests "
                                "(11 sent again in this pass): check the module, the cable and "
                                "the adapter";
    const Case cases[] = {
        {"identification", silent, "brak urządzenia"},
        {"programming", stall,
         "No answer from the device while programming record 3 of 5" + silence},
        {"programming end", stallAtEnd,
         "No answer from the device at the end of programming" + silence},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Simulator module(c.options);
        ASSERT_TRUE(Engine.OpenPort(module.DevicePath()));
        ASSERT_TRUE(WaitState(stFailure)) << int(Engine.GetState());
        EXPECT_EQ(Engine.ErrorText(), c.text);
        EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
        Engine.Abort();
        ASSERT_TRUE(WaitState(stSwitches));
    }
}

// Runs the main loop while module takes in what the engine writes; answer(frame) says which
// frames the module answers with what the engine expects. Only the newest frame is answered:
// what the engine expects is for its latest request, and a frame seen late, behind a newer one
// (a request sent again while its answer was on the way), must not take the newer one's answer.
bool RunModule(testsupport::WireModule& module, TUpdateEngine& engine,
               const std::function<bool()>& done,
               const std::function<bool(const testsupport::Frame&)>& answer,
               std::chrono::milliseconds timeout = testsupport::kPatience) {
    std::size_t seen = module.Frames.size();
    return WaitFor(
        [&] {
            module.Poll();
            for (; seen < module.Frames.size(); ++seen)
                if (seen + 1 == module.Frames.size() && answer(module.Frames[seen]))
                    module.Answer(engine.Protocol().Expected());
            return done();
        },
        timeout);
}

using namespace korvo::wire;

bool IsSetUp(const testsupport::Frame& f) {
    return !f.plain && (f.command == kCmdChallenge || f.command == kCmdEraseBank1 ||
                        f.command == kCmdEraseBank2 || f.command == kCmdRecordBank1 ||
                        f.command == kCmdRecordBank2 || f.command == kCmdProgramEnd);
}

// An erase that never ends: five sends at least 20000 ms apart by the tick counter, then the
// failure with its own text.
TEST_F(EngineTest, EraseIsResentEveryTwentySecondsFiveTimes) {
    TestTicks ticks(0xFFFF0000u); // the counter wraps on the way
    testsupport::WireModule module;
    ASSERT_TRUE(Engine.OpenPort(module.Path()));
    const auto challenge = [](const testsupport::Frame& f) { return f.command == kCmdChallenge; };
    const auto erases = [&](std::size_t n) {
        return [&module, n] { return module.Count(kCmdEraseBank1) == n; };
    };
    // The worker notes a send's time by reading the counter once the write has returned; only it
    // reads the counter, so a read after the frame has come is that note or a later one. The
    // counter moves only after it.
    const auto settle = [&] {
        module.Poll();
        const std::uint64_t reads = ticks.Reads();
        return RunModule(
            module, Engine, [&] { return ticks.Reads() > reads; }, challenge);
    };
    ASSERT_TRUE(RunModule(module, Engine, erases(1), challenge));
    for (std::size_t sent = 1; sent < 5; ++sent) {
        ASSERT_TRUE(settle());
        ticks.Advance(korvo::sequencer::kErasePacingMs - 1);
        RunModule(
            module, Engine, [] { return false; }, challenge, 150ms);
        EXPECT_EQ(module.Count(kCmdEraseBank1), sent);
        ticks.Advance(1);
        ASSERT_TRUE(RunModule(module, Engine, erases(sent + 1), challenge));
    }
    // The fifth send, too, has its whole interval to be answered before the update fails.
    ASSERT_TRUE(settle());
    ticks.Advance(korvo::sequencer::kErasePacingMs - 1);
    RunModule(
        module, Engine, [] { return false; }, challenge, 150ms);
    EXPECT_EQ(Engine.GetState(), stEraseBank1);
    ticks.Advance(1);
    ASSERT_TRUE(RunModule(
        module, Engine, [&] { return Engine.GetState() == stFailure; }, challenge));
    EXPECT_EQ(module.Count(kCmdEraseBank1), 5u);
    EXPECT_EQ(Engine.ErrorText(), "No answer from the device while erasing memory\rThe module "
                                  "stopped answering, or the line damaged the requests (4 sent "
                                  "again in this pass): check the module, the cable and the "
                                  "adapter");
}

// The identification probes the module took after the first finish: the identification itself
// may have sent more than one while its answer was on the way.
std::size_t ProbesAfterFinish(const testsupport::WireModule& module) {
    const auto finish =
        std::find_if(module.Frames.begin(), module.Frames.end(), [](const testsupport::Frame& f) {
            return !f.plain && f.command == kCmdFinish;
        });
    return static_cast<std::size_t>(
        std::count_if(finish, module.Frames.end(), [](const testsupport::Frame& f) {
            return f.plain && f.command == kIdentifyCode;
        }));
}

// The update is done only once the module has taken the finish. Its answer may be lost: the
// module then restarts into its firmware, which reports the image's version when asked.
TEST_F(EngineTest, FinishWhoseAnswerIsLostIsToldByTheVersion) {
    testsupport::WireModule module;
    ASSERT_TRUE(Engine.OpenPort(module.Path()));
    bool identified = false;
    ASSERT_TRUE(RunModule(
        module, Engine,
        [&] {
            if (!identified && ProbesAfterFinish(module) > 0) {
                module.AnswerIdentification(1, 2, 5);
                identified = true;
            }
            return Engine.GetState() == stDone;
        },
        IsSetUp));
    EXPECT_EQ(module.Count(kCmdFinish), 12u); // all of them unanswered before the version is asked
    EXPECT_TRUE(WaitFor([&] { return Observer.Events().back() == "ShowCompleted"; }));
}

TEST_F(EngineTest, FinishNeverAnsweredFails) {
    struct Case {
        const char* name;
        std::uint8_t v3; // the version a module answers with; 0: none answers
    };
    for (const Case& c : {Case{"silent after the finish", 0}, Case{"another version", 4}}) {
        SCOPED_TRACE(c.name);
        testsupport::WireModule module;
        ASSERT_TRUE(Engine.OpenPort(module.Path()));
        std::size_t answered = 0;
        ASSERT_TRUE(RunModule(
            module, Engine,
            [&] {
                if (c.v3 != 0 && ProbesAfterFinish(module) > answered) {
                    module.AnswerIdentification(1, 2, c.v3);
                    ++answered;
                }
                return Engine.GetState() == stFailure;
            },
            IsSetUp));
        EXPECT_EQ(module.Count(kCmdFinish), 12u);
        EXPECT_EQ(ProbesAfterFinish(module), 12u);

        EXPECT_EQ(Engine.ErrorText(), "No answer from the device to the finish command");
        EXPECT_FALSE(Observer.Saw(stDone));
        EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
        Engine.Abort();
        ASSERT_TRUE(WaitState(stSwitches));
    }
}

// Several engines in one process, one module each, all at once.
TEST(Engines, UpdateSeveralModulesAtOnce) {
    testsupport::TempDir dir;
    const auto firmware = testsupport::SmallFirmware(1, 2, 5);
    const std::string path = dir.Write("small.img", testsupport::PackSmall(firmware, "125 EN"));
    TFirmWare image;
    ASSERT_TRUE(image.LoadImage(path));
    const std::int32_t version = korvo::image::VersionNumber(image.GetHeader().FVersion);
    std::vector<std::unique_ptr<sim::Simulator>> modules;
    std::vector<std::unique_ptr<TUpdateEngine>> engines;
    for (int i = 0; i < 4; ++i) {
        modules.push_back(std::make_unique<sim::Simulator>(Module(125, true)));
        engines.push_back(std::make_unique<TUpdateEngine>());
        engines.back()->SetImage(*RecordList, version);
        engines.back()->Start();
        ASSERT_TRUE(engines.back()->OpenPort(modules.back()->DevicePath()));
    }
    ASSERT_TRUE(WaitFor([&] {
        for (auto& engine : engines)
            if (engine->GetState() != stDone)
                return false;
        return true;
    }));
    for (auto& module : modules)
        EXPECT_EQ(
            testsupport::FlashDifference(module->Flash(), testsupport::ExpectedFlash(firmware)),
            "");
}

} // namespace
