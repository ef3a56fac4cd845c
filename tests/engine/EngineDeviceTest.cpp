// The update engine against a simulated module behind the device interface in the test's own
// process (tests/support/ModuleDevice.h): no pseudo-terminal, so it runs on Windows (under Wine)
// as well as here. A whole update, a module in its loader, identification alone and a line that
// goes away mid-programming.
#include "engine/UpdateEngine.h"
#include "image/UDaneBina.h"
#include "platform/Platform.h"
#include "protocol/UStates.h"
#include "serial/async64.h"
#include "tests/support/Boxes.h"
#include "tests/support/ModuleDevice.h"
#include "tests/support/SmallImages.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

using testsupport::WaitFor;

class Completion : public korvo::engine::TUpdateObserver {
  public:
    void ShowCompleted() override { Completed = true; }
    std::atomic<bool> Completed{false};
};

class EngineDevice : public ::testing::Test {
  protected:
    EngineDevice() {
        Firmware = testsupport::SmallFirmware(1, 2, 5, {64, 40}, {32, 16});
        const std::string path = Dir.Write("small.img", testsupport::PackSmall(Firmware, "125 EN"));
        EXPECT_TRUE(Image.LoadImage(path));
        Records = *RecordList;
        Engine.SetImage(Records, korvo::image::VersionNumber(Image.GetHeader().FVersion));
        Engine.Start();
        EXPECT_TRUE(WaitState(stSwitches));
    }
    ~EngineDevice() override { TComm64::DeviceFactory = nullptr; }

    // A module of the given version (0: erased flash, in its loader) on the engine's port.
    void Connect(int version) {
        sim::ModuleConfig config;
        config.version = version ? version : 125;
        config.firmware = version != 0;
        config.timing = sim::ModuleTiming::Fast();
        Line = std::make_shared<testsupport::ModuleLine>(config);
        TComm64::DeviceFactory = [line = Line] {
            return std::make_unique<testsupport::ModuleDevice>(line);
        };
    }
    bool WaitState(std::uint8_t state, std::chrono::milliseconds timeout = testsupport::kPatience) {
        return WaitFor([&] { return Engine.GetState() == state; }, timeout);
    }

    testsupport::TempDir Dir;
    testsupport::Boxes Boxes;
    korvo::image::TFirmwareMemory Firmware;
    TFirmWare Image;
    TRecordList Records;
    Completion Observer;
    std::shared_ptr<testsupport::ModuleLine> Line;
    korvo::engine::TUpdateEngine Engine{&Observer};
};

TEST_F(EngineDevice, UpdatesAnOlderModuleWhichThenReportsTheNewVersion) {
    Connect(124);
    ASSERT_TRUE(Engine.OpenPort("module")) << Engine.Comm().LastOpenError();
    ASSERT_TRUE(WaitState(stNewerFirmware));
    Engine.AnswerPrompt(true);
    ASSERT_TRUE(WaitState(stDone)) << int(Engine.GetState()) << " " << Engine.ErrorText();
    EXPECT_TRUE(WaitFor([&] { return Observer.Completed.load(); }));
    EXPECT_EQ(Line->Flash(), testsupport::ExpectedFlash(Firmware));
    ASSERT_TRUE(WaitFor([&] { return Line->ReportedVersion() == 125; }));
    Engine.Verify();
    ASSERT_TRUE(WaitState(stSameFirmware));
    EXPECT_EQ(Engine.DeviceVersionNumber(), 125);
    EXPECT_TRUE(Boxes.Messages.empty());
}

TEST_F(EngineDevice, ModuleInItsLoaderIsProgrammedWithoutAPrompt) {
    Connect(0);
    ASSERT_TRUE(Engine.OpenPort("module"));
    ASSERT_TRUE(WaitState(stDone)) << int(Engine.GetState()) << " " << Engine.ErrorText();
    EXPECT_EQ(Line->Flash(), testsupport::ExpectedFlash(Firmware));
}

TEST_F(EngineDevice, IdentifyOnlyLeavesTheModuleAsItIs) {
    Connect(124);
    Engine.SetIdentifyOnly(true);
    ASSERT_TRUE(Engine.OpenPort("module"));
    ASSERT_TRUE(WaitState(stNewerFirmware));
    EXPECT_EQ(Engine.DeviceVersionNumber(), 124);
    Engine.Abort();
    EXPECT_EQ(Line->ReportedVersion(), 124);
}

// The adapter pulled out mid-programming: the update fails with a text and the port closes.
TEST_F(EngineDevice, LineThatGoesAwayFailsTheUpdate) {
    Connect(0);
    Line->CutAfterRecords(2);
    ASSERT_TRUE(Engine.OpenPort("module"));
    ASSERT_TRUE(WaitState(stFailure)) << int(Engine.GetState());
    EXPECT_FALSE(Engine.ErrorText().empty());
    EXPECT_TRUE(WaitFor([&] { return !Engine.Comm().IsOpen(); }));
}

} // namespace
