// The main window's decisions against a view that records what it is told, with the module in
// the test's own process (tests/support/ModuleDevice.h): start-up and the command line, the
// steps of an update, the questions and their answers, failures, Abort, the About box and the
// traffic log. No toolkit and no pseudo-terminal: the same tests run as Windows programs.
#include "tests/forms/RecordingView.h"

#include "protocol/UStates.h"
#include "serial/async64.h"
#include "tests/support/ModuleDevice.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"
#include "tools/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace std::chrono_literals;
using formtest::RecordingAbout;
using formtest::RecordingLog;
using formtest::RecordingView;

namespace {

const std::string kCaption = "Korvo module firmware update utility";
const std::string kNewer = "Firmware revision (1.25 EN) is a newer version for this device !\r"
                           "Continue with programming ?";
const std::string kOlderOrSame = "Firmware revision (1.25 EN) is NOT a newer version for this "
                                 "device !\rContinue with programming ?";
const std::string kAskAbort = "Are you sure to terminate programming ?\r"
                              "Termintation of programming will make the device unusable !";

#ifdef _WIN32
const std::string kPortThree = "COM3";
const std::string kMissingPort = "COM250";
#else
const std::string kPortThree = "/dev/ttyS2";
const std::string kMissingPort = "/tmp/korvo-no-such-port";
#endif

// A path as the program's UTF-8 text.
std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The window with a module of its own: every port the form opens leads to it.
class Form : public ::testing::Test {
  protected:
    Form() {
        firmware = testsupport::SmallFirmware(1, 2, 5, {64, 40, 20}, {32});
        image = dir.Write("four.img", testsupport::PackSmall(firmware, "125 EN"));
    }
    ~Form() override { TComm64::DeviceFactory = nullptr; }

    // A module of version (0: in its loader) behind every port; hangs: silent from the start.
    void Connect(int version, bool hangs = false) {
        sim::ModuleConfig config;
        config.version = version ? version : 125;
        config.firmware = version != 0;
        config.hangAfterRecords = hangs ? 0 : -1;
        line = std::make_shared<testsupport::ModuleLine>(config);
        TComm64::DeviceFactory = [module = line] {
            return std::make_unique<testsupport::ModuleDevice>(module);
        };
    }
    std::unique_ptr<TForm1> Start(const std::vector<std::string>& args) {
        auto form = std::make_unique<TForm1>(view, args);
        EXPECT_TRUE(view.Run([&] { return form->GetState() == stSwitches; }));
        return form;
    }
    // Next into the port step, the port typed, Next again.
    void ChoosePort(TForm1& form, const std::string& port) {
        form.ButDalejClick();
        ASSERT_EQ(form.GetState(), stPort);
        view.PortText = port;
        form.ButDalejClick();
    }
    bool RunUntilState(TForm1& form, std::uint8_t state) {
        return view.Run([&] { return form.GetState() == state; });
    }

    testsupport::TempDir dir;
    korvo::image::TFirmwareMemory firmware;
    std::string image;
    std::shared_ptr<testsupport::ModuleLine> line;
    RecordingView view;
};

TEST_F(Form, StartUpGivesTheTextsAndTheResetView) {
    auto form = Start({"P=" + image});
    EXPECT_EQ(view.Caption, kCaption + " 1.25 EN");
    EXPECT_EQ(view.PanelTexts,
              (std::array<std::string, 6>{"Set all switches OFF",
                                          "Connect RS232 wire to PC and Korvo module",
                                          "Device identification", "Memory erasing",
                                          "Flash programming", "Flash programming completed"}));
    EXPECT_EQ(view.ButtonTexts, (std::array<std::string, 4>{"Next", "Abort", "Log", "Info"}));
    EXPECT_EQ(view.PortText, "---");
    EXPECT_FALSE(view.PortBoxEnabled);
    EXPECT_EQ(view.Light(TPanel::PanelDipSwitch), TLight::Lime);
    EXPECT_TRUE(view.IsEnabled(TButton::ButDalej));
    EXPECT_FALSE(view.IsEnabled(TButton::ButStop));
    EXPECT_FALSE(view.BarShown);
    EXPECT_FALSE(form->FActivePanel);
    EXPECT_EQ(view.PortListFills, 1);
    EXPECT_TRUE(view.Messages.empty());
}

// P= names an existing file (the last one wins, a folder is none), in a folder whose name is not
// ASCII too; C=N names port N. A damaged image is refused once and the program told to quit.
TEST_F(Form, CommandLinePicksTheImageAndThePort) {
    const std::filesystem::path folder = dir.Path() / std::filesystem::path(u8"Müller Прошивка");
    std::filesystem::create_directory(folder);
    const std::string unicode = Utf8(folder / "korvo 126.img");
    std::FILE* file = korvo::files::Open(unicode, "wb");
    ASSERT_NE(file, nullptr);
    const ByteString bytes = testsupport::PackSmall(testsupport::SmallFirmware(1, 2, 6), "126 EN");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    struct Case {
        std::vector<std::string> args;
        std::string path, caption, port;
    };
    const Case cases[] = {
        {{"p=" + image}, image, "1.25 EN", "---"},
        {{"P=" + unicode}, unicode, "1.26 EN", "---"},
        {{"P=" + unicode, "P=" + image, "C=3"}, image, "1.25 EN", kPortThree},
        {{"P=" + dir.File("missing.img"), "c=x", "C=0", "P=" + Utf8(dir.Path())},
         "",
         "1.25 EN",
         "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto form = Start(c.args);
        EXPECT_EQ(form->FImagePath, c.path);
        EXPECT_EQ(view.Caption, kCaption + " " + c.caption);
        EXPECT_EQ(view.PortText, c.port);
        EXPECT_EQ(form->FHeader.FSource, c.path.empty() ? 1 : 0);
        EXPECT_TRUE(view.Messages.empty());
    }

    ByteString damaged = testsupport::PackSmall(testsupport::SmallFirmware(1, 2, 5), "125 EN");
    damaged[12] ^= 0x01;
    TForm1 refused(view, {"P=" + dir.Write("damaged.img", damaged)});
    EXPECT_TRUE(refused.QuitRequested());
    EXPECT_FALSE(refused.HasWorker());
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Selected file is not valid for"});
}

TEST_F(Form, NextOpensThePortStepAndAPortThatDoesNotOpenIsSaid) {
    auto form = Start({"P=" + image});
    form->ButDalejClick();
    EXPECT_EQ(form->GetState(), stPort);
    EXPECT_EQ(view.Light(TPanel::PanelDipSwitch), TLight::ButtonFace);
    EXPECT_EQ(view.Light(TPanel::PanelRS232), TLight::Lime);
    EXPECT_EQ(form->FActivePanel, TPanel::PanelRS232);
    EXPECT_TRUE(view.PortBoxEnabled);
    EXPECT_TRUE(view.IsEnabled(TButton::ButStop));
    EXPECT_EQ(view.BarMaximum, 5); // four records, the information block in one of its own
    EXPECT_EQ(view.BarPosition, 0);
    EXPECT_EQ(view.PortListFills, 2);

    view.PortText = kMissingPort;
    form->ButDalejClick();
    ASSERT_EQ(view.Messages.size(), 1u);
    EXPECT_EQ(view.Messages[0].rfind("Select COM port\r", 0), 0u) << view.Messages[0];
    EXPECT_GT(view.Messages[0].size(), std::string("Select COM port\r").size());
    EXPECT_EQ(form->GetState(), stPort);
    EXPECT_TRUE(view.PortBoxEnabled);

    // Abort in the port step asks nothing.
    form->ButStopClick();
    EXPECT_TRUE(view.Questions.empty());
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    EXPECT_EQ(view.Light(TPanel::PanelRS232), TLight::ButtonFace);
    EXPECT_FALSE(view.IsEnabled(TButton::ButStop));
}

// A module that runs 1.24: the question, Yes, then each step lit in turn, the bar following the
// records, and the completed view; the flash holds the image and the module runs 1.25.
TEST_F(Form, OlderModuleIsUpdatedAfterYes) {
    Connect(124);
    view.Answer = [](const std::string&) { return true; };
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    EXPECT_EQ(view.Light(TPanel::PanelFndKorvo), TLight::Lime);
    EXPECT_FALSE(view.PortBoxEnabled);
    ASSERT_TRUE(view.Run([&] {
        return form->GetState() == stDone && !view.IsEnabled(TButton::ButStop);
    })) << int(form->GetState());
    EXPECT_EQ(view.Questions, std::vector<std::string>{kNewer});
    EXPECT_TRUE(view.Messages.empty());
    // Each step lit after the one before, and left again.
    std::vector<std::string> lit;
    for (const std::string& call : view.Calls)
        if (call.size() > 5 && call.compare(call.size() - 5, 5, " lime") == 0)
            lit.push_back(call);
    EXPECT_EQ(lit,
              (std::vector<std::string>{"paint PanelDipSwitch lime", "paint PanelRS232 lime",
                                        "paint PanelFndKorvo lime", "paint PanelClrMemory lime",
                                        "paint PanelProg lime", "paint PanelKoniecProg lime"}));
    EXPECT_EQ(view.Light(TPanel::PanelProg), TLight::ButtonFace);
    EXPECT_EQ(view.Text(TPanel::PanelKoniecProg), "Flash programming completed successfully");
    EXPECT_TRUE(view.IsEnabled(TButton::ButDalej));
    ASSERT_FALSE(view.BarPositions.empty());
    EXPECT_TRUE(std::is_sorted(view.BarPositions.begin(), view.BarPositions.end()));
    EXPECT_EQ(view.BarPositions.back(), 5);
    EXPECT_EQ(line->Flash(), testsupport::ExpectedFlash(firmware));
    EXPECT_EQ(line->ReportedVersion(), 125);

    // Next: the first step again, the bar hidden once the idle event has looked.
    form->ButDalejClick();
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    ASSERT_TRUE(view.Run([&] { return !view.BarShown; }));
    EXPECT_EQ(view.Text(TPanel::PanelKoniecProg), "Flash programming completed");
    EXPECT_EQ(view.Light(TPanel::PanelKoniecProg), TLight::ButtonFace);
}

// No at the version question: the step goes back to the button face, the update back to the
// first step, nothing erased; the port stays open.
TEST_F(Form, NoAtTheSameVersionLeavesTheModule) {
    Connect(125);
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    ASSERT_TRUE(view.Run([&] { return !view.Questions.empty(); }));
    EXPECT_EQ(view.Questions, std::vector<std::string>{kOlderOrSame});
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    EXPECT_EQ(view.Light(TPanel::PanelFndKorvo), TLight::ButtonFace);
    EXPECT_EQ(view.Light(TPanel::PanelClrMemory), TLight::ButtonFace);
    EXPECT_TRUE(form->Engine().Comm().IsOpen());
    EXPECT_EQ(line->ReportedVersion(), 125);
    EXPECT_TRUE(view.Messages.empty());
}

// A silent module: the failure's text after the step turned red, then stFailed until Abort,
// which asks nothing and resets the view.
TEST_F(Form, SilentModuleFailsInItsStepUntilAbort) {
    Connect(124, /*hangs=*/true);
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    ASSERT_TRUE(RunUntilState(*form, stFailed));
    EXPECT_EQ(view.Messages, std::vector<std::string>{"brak urządzenia"});
    const auto red = std::find(view.Calls.begin(), view.Calls.end(), "paint PanelFndKorvo red");
    const auto told = std::find(view.Calls.begin(), view.Calls.end(), "tell brak urządzenia");
    EXPECT_LT(red, told);
    EXPECT_TRUE(view.Run([&] { return !form->Engine().Comm().IsOpen(); }));
    form->ButStopClick();
    EXPECT_TRUE(view.Questions.empty());
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    EXPECT_EQ(view.Light(TPanel::PanelFndKorvo), TLight::ButtonFace);
    EXPECT_EQ(view.Light(TPanel::PanelDipSwitch), TLight::Lime);
}

// Abort while the module is being programmed asks first: No goes on untouched, Yes closes the
// port and starts again at the first step.
TEST_F(Form, AbortWhileProgrammingAsksFirst) {
    Connect(0);
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    ASSERT_TRUE(view.Run([&] { return form->GetState() >= stEraseBegin; }));
    form->ButStopClick();
    EXPECT_EQ(view.Questions, std::vector<std::string>{kAskAbort});
    EXPECT_TRUE(form->Engine().Comm().IsOpen());
    EXPECT_NE(form->GetState(), stReset);
    view.Answer = [](const std::string&) { return true; };
    form->ButStopClick();
    EXPECT_EQ(view.Questions.size(), 2u);
    EXPECT_FALSE(form->Engine().Comm().IsOpen());
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    EXPECT_EQ(view.Light(TPanel::PanelDipSwitch), TLight::Lime);
    for (TPanel panel : {TPanel::PanelFndKorvo, TPanel::PanelClrMemory, TPanel::PanelProg})
        EXPECT_EQ(view.Light(panel), TLight::ButtonFace);
}

// A module of another generation: the port closed and its version named, two decimals.
TEST_F(Form, ModuleOfAnotherGenerationIsNamed) {
    Connect(207);
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    ASSERT_TRUE(view.Run([&] { return !view.Messages.empty(); }));
    EXPECT_EQ(view.Messages, std::vector<std::string>{"Connection established with Korvo v2.07.\r"
                                                      "Programm does not support this device!"});
    EXPECT_FALSE(form->Engine().Comm().IsOpen());
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
}

// An error in the timer's handler is dropped and the timer runs on: the failure still pending
// is shown at the next tick.
TEST_F(Form, TimerSurvivesAnErrorOfItsHandler) {
    auto form = Start({"P=" + image});
    int throws = 1;
    view.OnTell = [&](const std::string&) {
        if (throws-- > 0)
            throw std::runtime_error("the box failed");
    };
    form->SetState(stFailure);
    ASSERT_TRUE(RunUntilState(*form, stFailed));
    EXPECT_EQ(view.Messages.size(), 2u);
    EXPECT_TRUE(view.TimerRunning);
}

TEST_F(Form, InfoShowsOneAboutBoxWithTheImagesLines) {
    auto form = Start({"P=" + image});
    form->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    TFAbout* first = FAbout;
    form->ButInfoClick();
    EXPECT_EQ(FAbout, first);
    auto& about = static_cast<RecordingAbout&>(*FAbout);
    EXPECT_EQ(about.Shows, 1);
    // The small image's build time, 1765843200 s: day 46007 counted from 30 December 1899.
    EXPECT_EQ(about.Lines, (std::vector<std::string>{"Firmware v.125 EN  day 46007 (File)", image,
                                                     "Loader   v.1.0b EN"}));
    delete FAbout; // closed
    EXPECT_EQ(FAbout, nullptr);
    form->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    delete FAbout;
    form.reset();

    auto builtIn = Start({});
    builtIn->ButInfoClick();
    ASSERT_NE(FAbout, nullptr);
    EXPECT_EQ(
        static_cast<RecordingAbout&>(*FAbout).Lines,
        (std::vector<std::string>{"Firmware v.125 EN  day 46007 (Memory)", "Loader   v.1.0b EN"}));
    delete FAbout;
}

TEST(About, BuildTimeBecomesADay) {
    const std::pair<std::string, std::int64_t> cases[] = {
        {"0", 25569},     {"", 25569},   {"12x", 25569},    {"86399", 25569},
        {"86400", 25570}, {"-1", 25568}, {"-86400", 25568}, {"99999999999999999999", 25569},
    };
    for (const auto& [text, day] : cases)
        EXPECT_EQ(BuildDay(text), day) << text;
}

// The Log button shows the log window; lines reach it only while it shows.
TEST_F(Form, LogButtonShowsTheTrafficLog) {
    Connect(125);
    RecordingLog log;
    Form2 = &log;
    auto form = Start({"P=" + image});
    ChoosePort(*form, "module");
    ASSERT_TRUE(view.Run([&] { return !view.Questions.empty(); }));
    EXPECT_TRUE(log.Lines.empty());
    form->Button1Click();
    EXPECT_TRUE(log.Shown);
    form->ButStopClick();
    ASSERT_TRUE(RunUntilState(*form, stSwitches));
    ChoosePort(*form, "module");
    ASSERT_TRUE(view.Run([&] { return view.Questions.size() == 2; }));
    ASSERT_FALSE(log.Lines.empty());
    EXPECT_EQ(log.Lines.front().rfind("TX:", 0), 0u) << log.Lines.front();
    EXPECT_NE(std::find_if(log.Lines.begin(), log.Lines.end(),
                           [](const std::string& l) { return l.rfind("RX:", 0) == 0; }),
              log.Lines.end());
}

} // namespace
