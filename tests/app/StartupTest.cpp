// Start-up: the command line, the image it loads, the three outcomes and the window it leaves.
#include "tests/app/AppSupport.h"

#include <QProgressBar>

using namespace apptest;
using korvo::app::TStartOutcome;

namespace {

const std::string kCaption = "Korvo module firmware update utility ";

TEST(StartUp, WithoutArgumentsRunsTheBuiltInImageAndShowsTheResetView) {
    Boxes boxes;
    Program program;
    EXPECT_EQ(program.Outcome, TStartOutcome::Running);
    EXPECT_EQ(program.Form().windowTitle().toStdString(), kCaption + "1.25 EN");
    EXPECT_EQ(program.Form().FHeader.FSource, 1);
    EXPECT_TRUE(program.Form().HasWorker());
    EXPECT_EQ(program.Form().ComboBox1->currentText(), "---");

    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_EQ(PanelColour(program.Form().PanelDipSwitch), kLime);
    for (QLabel* panel :
         {program.Form().PanelRS232, program.Form().PanelFndKorvo, program.Form().PanelClrMemory,
          program.Form().PanelProg, program.Form().PanelKoniecProg})
        EXPECT_EQ(PanelColour(panel), ButtonFace());
    EXPECT_TRUE(program.Form().ButDalej->isEnabled());
    EXPECT_FALSE(program.Form().ButStop->isEnabled());
    EXPECT_FALSE(program.Form().ComboBox1->isEnabled());
    EXPECT_EQ(program.Form().ComboBox1->currentText(), "---");
    EXPECT_TRUE(program.Form().Bar->isHidden());
    EXPECT_TRUE(boxes.Messages.empty());
}

TEST(StartUp, CommandLinePicksTheImage) {
    TempDir dir;
    const std::string older = dir.Write("older.img", PackSmall(SmallFirmware(1, 2, 4), "124 EN"));
    const std::string other = dir.Write("other.img", PackSmall(SmallFirmware(1, 2, 6), "126 XY"));
    const std::string missing = "/tmp/korvo-app-no-such-file.img";
    struct Case {
        std::vector<std::string> args;
        std::string path;    // FImagePath
        std::string version; // in the caption
    };
    const Case cases[] = {
        {{"p=" + older}, older, "1.24 EN"},
        {{"P=" + older, "P=" + other}, other, "1.26 XY"},
        {{"P=" + missing}, "", "1.25 EN"},
        {{"P=" + older, "P=" + missing}, older, "1.24 EN"},
        {{"P=", "PX" + older, "P", "x", "-P=" + older}, "", "1.25 EN"},
        {{"P=/tmp"}, "", "1.25 EN"}, // a folder is not a file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        Boxes boxes;
        Program program(c.args);
        EXPECT_EQ(program.Outcome, TStartOutcome::Running);
        EXPECT_EQ(program.Form().FImagePath, c.path);
        EXPECT_EQ(program.Form().windowTitle().toStdString(), kCaption + c.version);
        EXPECT_EQ(program.Form().FHeader.FSource, c.path.empty() ? 1 : 0);
        EXPECT_TRUE(boxes.Messages.empty());
    }
}

// A damaged image, and images that must never reach a module: refused with the same message,
// and the program quits before anything could be sent.
TEST(StartUp, InvalidImageIsRefusedOnceAndQuitsBeforeTheWorker) {
    TempDir dir;
    ByteString damaged = PackSmall(SmallFirmware(1, 2, 5), "125 EN");
    damaged[12] ^= 0x01; // inside the scrambled header: its checksum no longer holds
    const ByteString header = korvo::image::EncodeHeader(0x1234, "125 EN", "1765843200", "00");
    // Larger than any image two banks can give, and never read: a sparse file.
    const std::string huge = dir.Write("huge.img", {});
    std::filesystem::resize_file(huge, std::uintmax_t(1) << 30);
    const std::pair<const char*, std::string> cases[] = {
        {"damaged", dir.Write("damaged.img", damaged)},
        {"no records", dir.Write("empty.img", header)},
        {"version 2.00", dir.Write("next.img", PackSmall(SmallFirmware(2, 0, 0), "200 EN"))},
        {"1 GiB", huge},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        Boxes boxes;
        Program program({"P=" + path});
        EXPECT_EQ(program.Outcome, TStartOutcome::QuitBeforeWorker);
        EXPECT_TRUE(program.Form().QuitRequested());
        EXPECT_FALSE(program.Form().HasWorker());
        EXPECT_EQ(program.Form().ComboBox1->count(), 0);
        EXPECT_EQ(boxes.Messages, std::vector<std::string>{"Selected file is not valid for"});
        // The data module and the log window are created all the same.
        EXPECT_NE(DataMod, nullptr);
        EXPECT_NE(Form2, nullptr);
    }
}

TEST(StartUp, FormatCodeOtherThanDoubleZeroQuitsSilentlyAfterTheWorker) {
    TempDir dir;
    const std::string path =
        dir.Write("format.img", PackSmall(SmallFirmware(1, 2, 5), "125 EN", " 0"));
    Boxes boxes;
    Program program({"P=" + path});
    EXPECT_EQ(program.Outcome, TStartOutcome::QuitAfterWorker);
    EXPECT_TRUE(program.Form().HasWorker());
    EXPECT_EQ(program.Form().windowTitle().toStdString(), kCaption + "1.25 EN");
    EXPECT_TRUE(boxes.Messages.empty());
}

// C=N only preselects the name of port N in the box; nothing is opened.
TEST(StartUp, PortNumberPreselectsThePortName) {
    const std::pair<std::string, std::string> cases[] = {
        {"C=3", "/dev/ttyS2"}, {"c=1", "/dev/ttyS0"}, {"C=0", "---"},
        {"C=-2", "---"},       {"C=x1", "---"},       {"C=", "---"},
    };
    for (const auto& [arg, shown] : cases) {
        SCOPED_TRACE(arg);
        Boxes boxes;
        Program program({arg});
        EXPECT_EQ(program.Form().ComboBox1->currentText().toStdString(), shown);
        ASSERT_TRUE(program.WaitState(stSwitches));
        program.Click(program.Form().ButDalej); // the port list is filled again
        EXPECT_EQ(program.Form().ComboBox1->currentText().toStdString(), shown);
        EXPECT_FALSE(DataMod->Comm.IsOpen());
    }
}

} // namespace
