// Whole updates through the window, driven by clicks, against the simulated module.
#include "tests/app/AppSupport.h"

#include "sim/ModuleSim.h"
#include "tests/support/TestTicks.h"

#include <algorithm>

using namespace apptest;

namespace {

const std::string kOlderOrSame = "Firmware revision (1.25 EN) is NOT a newer version for this "
                                 "device !\rContinue with programming ?";
const std::string kNewer = "Firmware revision (1.25 EN) is a newer version for this device !\r"
                           "Continue with programming ?";

void ExpectCompletedView(TForm1Qt& form) {
    EXPECT_EQ(form.PanelKoniecProg->text().toStdString(),
              "Flash programming completed successfully");
    EXPECT_EQ(PanelColour(form.PanelKoniecProg), kLime);
    EXPECT_EQ(PanelColour(form.PanelProg), ButtonFace());
    EXPECT_TRUE(form.ButDalej->isEnabled());
    EXPECT_FALSE(form.ButStop->isEnabled());
}

TEST(Update, LoaderModuleIsProgrammedWithoutPromptThenNextStartsAgain) {
    TempDir dir;
    const auto firmware = SmallFirmware(1, 2, 5, {64, 40, 200}, {32});
    const std::string image = dir.Write("small.img", PackSmall(firmware, "125 EN"));
    sim::Simulator module(Module(125, /*noFirmware=*/true));
    Boxes boxes;
    boxes.Answer = [](const std::string&) { return true; };
    Program program({"P=" + image});
    // The image's first record, which holds the information block, goes out as two.
    const int count = program.Core().Engine().RecordCount();
    ASSERT_EQ(count, 5);

    BarWatch bar;
    RunUpdate(program, module.DevicePath(), &bar);
    EXPECT_TRUE(boxes.Questions.empty());
    EXPECT_TRUE(boxes.Messages.empty());
    ExpectCompletedView(program.Form());
    EXPECT_EQ(program.Form().Bar->maximum(), count);
    ASSERT_FALSE(bar.Values.empty());
    EXPECT_TRUE(std::is_sorted(bar.Values.begin(), bar.Values.end()));
    EXPECT_EQ(bar.Values.back(), count);
    ASSERT_TRUE(WaitFor([&] { return module.ReportedVersion() == 125; }));
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(firmware)), "");
    EXPECT_TRUE(DataMod->Comm.IsOpen()); // until the next Open or Abort

    // Next: back to the first step; the module now runs 1.25, the image's version.
    program.Click(program.Form().ButDalej);
    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_EQ(program.Form().PanelKoniecProg->text().toStdString(), "Flash programming completed");
    EXPECT_EQ(PanelColour(program.Form().PanelKoniecProg), ButtonFace());
    Pump(50ms);
    EXPECT_TRUE(program.Form().Bar->isHidden());
    RunUpdate(program, module.DevicePath());
    EXPECT_EQ(boxes.Questions, std::vector<std::string>{kOlderOrSame});
    ExpectCompletedView(program.Form());
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(firmware)), "");

    // A third round answered No: back to the start, the port left open.
    boxes.Answer = [](const std::string&) { return false; };
    program.Click(program.Form().ButDalej);
    program.ChoosePort(module.DevicePath());
    ASSERT_TRUE(WaitFor([&] { return boxes.Questions.size() == 2; }));
    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), ButtonFace());
    EXPECT_TRUE(DataMod->Comm.IsOpen());
    EXPECT_TRUE(boxes.Messages.empty());
}

// The one test with the built-in image (about 40 s of wire time).
TEST(Update, OlderModuleAsksThenEntersTheLoaderAndTakesTheBuiltInImage) {
    sim::Simulator module(Module(124));
    Boxes boxes;
    boxes.Answer = [](const std::string&) { return true; };
    Program program;
    RunUpdate(program, module.DevicePath(), nullptr, 120s);
    EXPECT_EQ(boxes.Questions, std::vector<std::string>{kNewer});
    EXPECT_TRUE(boxes.Messages.empty());
    ExpectCompletedView(program.Form());
    korvo::image::TFirmwareMemory firmware;
    std::string error;
    ASSERT_TRUE(korvo::image::UnpackRecords(program.Core().Engine().Records(), firmware, error))
        << error;
    ASSERT_TRUE(WaitFor([&] { return module.ReportedVersion() == 125; }));
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(firmware)), "");
}

TEST(Update, ModuleOfAnotherGenerationIsRefused) {
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    sim::Simulator module(Module(205));
    Boxes boxes;
    Program program({"P=" + image});
    program.ChoosePort(module.DevicePath());
    ASSERT_TRUE(WaitFor([&] { return !boxes.Messages.empty(); }));
    EXPECT_EQ(boxes.Messages, std::vector<std::string>{"Connection established with Korvo v2.05.\r"
                                                       "Programm does not support this device!"});
    EXPECT_TRUE(boxes.Questions.empty());
    EXPECT_FALSE(DataMod->Comm.IsOpen());
    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_EQ(program.Core().Engine().DeviceVersionNumber(), 205);
}

// No usable answer to the identification: 12 requests, then the failure, the port closed and
// the step painted red until Abort, which asks nothing and resets the view.
TEST(Update, SilentOrFailingModuleEndsInFailureUntilAbort) {
    TempDir dir;
    const std::string image = dir.Write("small.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN"));
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "status 1");
        sim::Options options = Module(124);
        options.silent = silent;
        options.status = silent ? 0 : 1;
        sim::Simulator module(options);
        Boxes boxes;
        Program program({"P=" + image});
        program.ChoosePort(module.DevicePath());
        ASSERT_TRUE(program.WaitState(stFailed));
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"brak urządzenia"});
        EXPECT_TRUE(boxes.Questions.empty());
        EXPECT_TRUE(PortClosesSoon());
        EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), kRed);
        const auto frames = module.Received();
        EXPECT_EQ(std::count_if(
                      frames.begin(), frames.end(),
                      [](const sim::ReceivedFrame& f) { return f.note == "identification probe"; }),
                  12);

        program.Click(program.Form().ButStop);
        EXPECT_TRUE(boxes.Questions.empty());
        ASSERT_TRUE(program.WaitState(stSwitches));
        EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), ButtonFace());
        EXPECT_EQ(PanelColour(program.Form().PanelDipSwitch), kLime);
        EXPECT_FALSE(program.Form().ButStop->isEnabled());
    }
}

// A module that stops answering, or a cable pulled, while the third record is on its way: the
// silent module is asked as often as the limit allows, the pulled cable ends the update at once.
// The tick counter stands still until the third record is under way, so that no record goes out
// twice while its answer is late on a busy machine: the module's third record is the image's.
TEST(Update, ModuleLostDuringProgrammingNamesTheRecord) {
    TempDir dir;
    const auto firmware = SmallFirmware(1, 2, 5, {64, 40, 200}, {32});
    const std::string image = dir.Write("small.img", PackSmall(firmware, "125 EN"));
    for (const bool cable : {false, true}) {
        SCOPED_TRACE(cable ? "cable pulled" : "module hangs");
        sim::Options options = Module(125, true);
        // Either way the third record (index 2) never draws an answer: the cut comes once the
        // module has written it, before its answer leaves.
        (cable ? options.hangupAfter : options.stallAfter) = cable ? 3 : 2;
        sim::Simulator module(options);
        testsupport::TestTicks ticks(100000);
        Boxes boxes;
        Program program({"P=" + image});
        program.Click(program.Form().Button1); // the traffic log, to count the sends
        program.ChoosePort(module.DevicePath());
        ASSERT_TRUE(WaitFor([&] { return program.State() == stFailed; }, testsupport::kPatience,
                            [&] {
                                if (program.Core().Engine().RecordIndex() == 2)
                                    ticks.Advance(100);
                            }))
            << int(program.State());
        const std::string text = "No answer from the device while programming record 3 of 5";
        EXPECT_EQ(boxes.Messages,
                  std::vector<std::string>{
                      text + (cable ? "\rThe port went away: the adapter was unplugged or the "
                                      "line hung up"
                                    : "\rThe module stopped answering, or the line damaged the "
                                      "requests (11 sent again in this pass): check the module, "
                                      "the cable and the adapter")});
        EXPECT_EQ(PanelColour(program.Form().PanelProg), kRed);
        EXPECT_EQ(PanelColour(program.Form().PanelFndKorvo), ButtonFace());
        EXPECT_TRUE(PortClosesSoon());
        // A record's line follows its write, and the worker may reach it after the failure is
        // shown: the lines are awaited, then counted.
        const auto sends = [](const std::string& index) {
            const auto lines = LogLines();
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.rfind(index + " --- wOczek ", 0) == 0;
            });
        };
        const long expected = cable ? 1 : 12;
        EXPECT_TRUE(WaitFor([&] { return sends("2") >= expected; }));
        EXPECT_EQ(sends("2"), expected);
        EXPECT_EQ(sends("3"), 0);
        program.Click(program.Form().ButStop);
        ASSERT_TRUE(program.WaitState(stSwitches));
        if (cable) {
            // The cable back in (a line of its own): the next update runs to the end.
            sim::Simulator again(Module(125, true));
            RunUpdate(program, again.DevicePath());
            EXPECT_EQ(testsupport::FlashDifference(again.Flash(), ExpectedFlash(firmware)), "");
            EXPECT_EQ(boxes.Messages.size(), 1u);
        }
        LogWindow().hide();
    }
}

// The window shows success only once the restarted module reports the image's version: an image
// whose firmware carries another version than its header is a failure of its own.
TEST(Update, FinishIsCheckedAgainstTheImagesVersion) {
    TempDir dir;
    const std::string image =
        dir.Write("mislabelled.img", PackSmall(SmallFirmware(1, 3, 0), "125 EN"));
    sim::Simulator module(Module(125, true));
    Boxes boxes;
    Program program({"P=" + image});
    program.ChoosePort(module.DevicePath());
    ASSERT_TRUE(program.WaitState(stFailed)) << int(program.State());
    EXPECT_EQ(boxes.Messages, std::vector<std::string>{"After programming the device reports "
                                                       "version 1.30, not the image's 1.25"});
    EXPECT_EQ(PanelColour(program.Form().PanelProg), kRed);
    EXPECT_EQ(PanelColour(program.Form().PanelKoniecProg), ButtonFace());
    EXPECT_NE(program.Form().PanelKoniecProg->text().toStdString(),
              "Flash programming completed successfully");
    EXPECT_EQ(module.ReportedVersion(), 130);
}

TEST(Update, AbortWhileErasingAsksFirst) {
    TempDir dir;
    const auto firmware = SmallFirmware(1, 2, 5);
    const std::string image = dir.Write("small.img", PackSmall(firmware, "125 EN"));
    sim::Options options = Module(125, true);
    options.eraseMs = 1500;
    sim::Simulator module(options);
    Boxes boxes;
    Program program({"P=" + image});

    // No: the update goes on untouched.
    boxes.Answer = [](const std::string&) { return false; };
    program.ChoosePort(module.DevicePath());
    ASSERT_TRUE(program.WaitState(stEraseBank1));
    EXPECT_EQ(PanelColour(program.Form().PanelClrMemory), kLime);
    program.Click(program.Form().ButStop);
    const std::string question = "Are you sure to terminate programming ?\r"
                                 "Termintation of programming will make the device unusable !";
    EXPECT_EQ(boxes.Questions, std::vector<std::string>{question});
    EXPECT_TRUE(DataMod->Comm.IsOpen());
    ASSERT_TRUE(WaitFor([&] { return program.State() == stDone; }));
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(firmware)), "");

    // Yes: the port closes and the wizard starts over.
    boxes.Answer = [](const std::string&) { return true; };
    program.Click(program.Form().ButDalej);
    program.ChoosePort(module.DevicePath());
    ASSERT_TRUE(program.WaitState(stEraseBank1));
    program.Click(program.Form().ButStop);
    EXPECT_EQ(boxes.Questions.size(), 3u); // the version prompt, then the two aborts
    EXPECT_EQ(boxes.Questions.back(), question);
    EXPECT_FALSE(DataMod->Comm.IsOpen());
    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_EQ(PanelColour(program.Form().PanelClrMemory), ButtonFace());
    EXPECT_TRUE(boxes.Messages.empty());
}

} // namespace
