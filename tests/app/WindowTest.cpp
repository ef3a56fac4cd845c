// The main window's own behaviour, without a module: its steps before the port opens, the
// timer's messages, the version check and the About box.
#include "tests/app/AppSupport.h"

#include "tests/support/Pty.h"
#include "windows/UAbout.h"
#include "windows/qt/UAboutQt.h"

#include <QApplication>
#include <QListWidget>

#include <stdexcept>

using namespace apptest;

namespace {

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        image =
            dir.Write("four.img", PackSmall(SmallFirmware(1, 2, 5, {64, 40, 20}, {32}), "125 EN"));
    }
    TempDir dir;
    std::string image;
    Boxes boxes;
};

TEST_F(Window, NextLeadsToThePortStepAndAbortThereResetsWithoutAsking) {
    Program program({"P=" + image});
    TForm1Qt& form = program.Form();
    ASSERT_TRUE(program.WaitState(stSwitches));
    program.Click(form.ButDalej);
    EXPECT_EQ(program.State(), stPort);
    EXPECT_EQ(form.Bar->maximum(), 5); // the information block in a record of its own
    EXPECT_EQ(form.Bar->value(), 0);
    Pump(50ms);
    EXPECT_TRUE(form.Bar->isHidden());
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_TRUE(form.ButStop->isEnabled());
    EXPECT_EQ(PanelColour(form.PanelRS232), kLime);
    EXPECT_EQ(PanelColour(form.PanelDipSwitch), ButtonFace());
    EXPECT_EQ(Form1->FActivePanel, TPanel::PanelRS232);

    // A port that does not exist: the message with its reason on a line of its own, and the
    // step stays for another choice.
    form.ComboBox1->lineEdit()->clear();
    QTest::keyClicks(form.ComboBox1->lineEdit(), QStringLiteral("/tmp/korvo-no-such-port"));
    program.Click(form.ButDalej);
    EXPECT_EQ(boxes.Messages, std::vector<std::string>{"Select COM port\rthere is no such port "
                                                       "(No such file or directory)"});
    EXPECT_EQ(program.State(), stPort);
    EXPECT_TRUE(form.ComboBox1->isEnabled());
    EXPECT_EQ(PanelColour(form.PanelRS232), kLime);

    program.Click(form.ButStop);
    EXPECT_TRUE(boxes.Questions.empty());
    EXPECT_FALSE(DataMod->Comm.IsOpen());
    ASSERT_TRUE(program.WaitState(stSwitches));
    EXPECT_FALSE(form.ButStop->isEnabled());
    EXPECT_EQ(PanelColour(form.PanelDipSwitch), kLime);
    EXPECT_EQ(PanelColour(form.PanelRS232), ButtonFace());
}

// The module's version bytes against the image's version text.
TEST_F(Window, VersionCheckComparesTheModuleWithTheImage) {
    const std::string oddImage =
        dir.Write("odd.img", PackSmall(SmallFirmware(1, 0, 5), "1x5 EN")); // 'x' counts as 0
    struct Case {
        const std::string* image;
        std::uint8_t status, v1, v2, v3;
        std::uint8_t state;
    };
    const Case cases[] = {
        {&image, 0, 1, 2, 5, stSameFirmware},    {&image, 0, 1, 2, 6, stOlderFirmware},
        {&image, 0, 1, 2, 4, stNewerFirmware},   {&image, 0, 2, 0, 0, stUnsupported},
        {&image, 0, 1, 9, 9, stOlderFirmware},   {&image, 1, 1, 2, 4, stIdentify},
        {&oddImage, 0, 1, 0, 5, stSameFirmware},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.v1) << int(c.v2) << int(c.v3) << " status " << int(c.status));
        Program program({"P=" + *c.image});
        ASSERT_TRUE(program.WaitState(stSwitches));
        const ByteString reply = {0xFF, 0xFF, 0x00, 0x08, 0x80, c.status,
                                  c.v1, c.v2, c.v3, 0,    0,    0};
        program.Core().SetState(stIdentify);
        program.Core().CheckDeviceVersion(reply.data(), static_cast<std::int32_t>(reply.size()));
        EXPECT_EQ(program.State(), c.state);
        program.Core().SetState(stReset);
    }
}

// The timer's message for a module of another generation names its version with two decimals;
// an error in the handler is dropped and the timer goes on.
TEST_F(Window, TimerNamesTheUnsupportedVersionAndSurvivesErrors) {
    Program program({"P=" + image});
    ASSERT_TRUE(program.WaitState(stSwitches));
    const std::pair<ByteString, std::string> cases[] = {
        {{2, 0, 5}, "2.05"}, {{2, 5, 0}, "2.50"}, {{2, 0, 7}, "2.07"}};
    for (const auto& [version, shown] : cases) {
        boxes.Messages.clear();
        // The module's identification reply sets stUnsupported.
        const ByteString reply = {0xFF,       0xFF,       0x00,       0x08, 0x80, 0,
                                  version[0], version[1], version[2], 0,    0,    0};
        program.Core().SetState(stIdentify);
        program.Core().CheckDeviceVersion(reply.data(), static_cast<std::int32_t>(reply.size()));
        ASSERT_TRUE(WaitFor([&] { return !boxes.Messages.empty(); }));
        EXPECT_EQ(boxes.Messages.front(), "Connection established with Korvo v" + shown +
                                              ".\rProgramm does not support this device!");
        EXPECT_TRUE(program.WaitState(stSwitches)); // reset, and the worker has shown it
        EXPECT_FALSE(DataMod->Comm.IsOpen());
    }

    class Throwing : public platform::MessageHandler {
      public:
        void Message(const std::string&) override {
            ++Count;
            throw std::runtime_error("box failed");
        }
        bool Ask(const std::string&) override { return false; }
        int Count = 0;
    } throwing;
    platform::SetMessageHandler(&throwing);
    program.Core().SetState(stFailure);
    const bool shown = WaitFor([&] { return throwing.Count > 0; });
    platform::SetMessageHandler(&boxes);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(program.Form().Timer1->isActive());
    // The failure is still pending (the handler did not get to stFailed): the next tick shows it.
    ASSERT_TRUE(program.WaitState(stFailed));
}

// A port picked from the list is kept and tried at once; the program's own refills of the list
// never count as a choice. Only a pseudo-terminal is listed, so that no system port is touched.
TEST_F(Window, PickedPortIsKeptButRefillsPickNothing) {
    testsupport::Pty pty;
    const QString path = QString::fromStdString(pty.DevicePath());
    boxes.Answer = [](const std::string&) { return true; };
    Program program({"P=" + image});
    TForm1Qt& form = program.Form();
    ASSERT_TRUE(program.WaitState(stSwitches));
    program.Click(form.ButDalej);
    form.ComboBox1->clear();
    form.ComboBox1->addItem(path);
    form.ComboBox1->setCurrentIndex(-1);
    EXPECT_TRUE(Form1->FPortName.empty());

    QTest::keyClick(form.ComboBox1, Qt::Key_Down);
    EXPECT_EQ(Form1->FPortName, pty.DevicePath());
    EXPECT_FALSE(DataMod->Comm.IsOpen()); // opened for a moment only
    EXPECT_TRUE(boxes.Messages.empty());

    // Start over: the list is filled again from the system and the box still shows the pick.
    program.Click(form.ButStop);
    ASSERT_TRUE(program.WaitState(stSwitches));
    program.Click(form.ButDalej);
    EXPECT_EQ(form.ComboBox1->currentText(), path);
    EXPECT_EQ(Form1->FPortName, pty.DevicePath());
    program.Click(form.ButDalej);
    EXPECT_EQ(program.State(), stIdentify);
    EXPECT_TRUE(DataMod->Comm.IsOpen());
    program.Click(form.ButStop);
    EXPECT_FALSE(DataMod->Comm.IsOpen());
}

int AboutBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += dynamic_cast<TFAboutQt*>(widget) != nullptr;
    return count;
}

TFAboutQt& AboutBox() {
    return dynamic_cast<TFAboutQt&>(*FAbout);
}

std::vector<std::string> AboutLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < AboutBox().ListBox1->count(); ++i)
        lines.push_back(AboutBox().ListBox1->item(i)->text().toStdString());
    return lines;
}

TEST_F(Window, InfoShowsOneAboutBoxThatAClickCloses) {
    const std::string date =
        QLocale::system().toString(QDate(2025, 12, 16), QLocale::ShortFormat).toStdString();
    {
        Program program({"P=" + image});
        program.Click(program.Form().ButInfo);
        ASSERT_NE(FAbout, nullptr);
        TFAbout* first = FAbout;
        program.Click(program.Form().ButInfo);
        EXPECT_EQ(FAbout, first);
        EXPECT_EQ(AboutBoxes(), 1);
        EXPECT_EQ(AboutBox().size(), QSize(563, 186));
        EXPECT_EQ(AboutBox().minimumSize(), AboutBox().maximumSize()); // not sizeable
        EXPECT_TRUE(AboutBox().windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(AboutLines(), (std::vector<std::string>{"Firmware v.125 EN  " + date + " (File)",
                                                          image, "Loader   v.1.0b EN"}));
        QTest::mouseClick(AboutBox().ListBox1->viewport(), Qt::RightButton);
        // A closed box is deleted later; outside the program's own loop, the test does it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(FAbout, nullptr);
        EXPECT_EQ(AboutBoxes(), 0);
        program.Click(program.Form().ButInfo);
        EXPECT_NE(FAbout, nullptr);
        EXPECT_EQ(AboutBoxes(), 1);
    }
    EXPECT_EQ(FAbout, nullptr); // the program's end takes the box along
    Program builtIn;
    builtIn.Click(builtIn.Form().ButInfo);
    ASSERT_NE(FAbout, nullptr);
    EXPECT_EQ(AboutLines(), (std::vector<std::string>{"Firmware v.125 EN  " + date + " (Memory)",
                                                      "Loader   v.1.0b EN"}));
    AboutBox().close();
}

TEST(About, BuildTimeBecomesADate) {
    const auto shortDate = [](int y, int m, int d) {
        return QLocale::system().toString(QDate(y, m, d), QLocale::ShortFormat).toStdString();
    };
    const std::pair<std::string, std::string> cases[] = {
        {"0", shortDate(1970, 1, 1)},        {"", shortDate(1970, 1, 1)},
        {"12x", shortDate(1970, 1, 1)},      {"86399", shortDate(1970, 1, 1)},
        {"86400", shortDate(1970, 1, 2)},    {"1765843200", shortDate(2025, 12, 16)},
        {"-86400", shortDate(1969, 12, 31)}, {"99999999999999999999", shortDate(1970, 1, 1)},
    };
    for (const auto& [text, date] : cases)
        EXPECT_EQ(BuildDateText(text), date) << text;
    EXPECT_DOUBLE_EQ(SecondsToDateTime(86400), 25570.0);
}

} // namespace
