// Twenty updates in one run of the program: no thread and no descriptor is left behind.
#include "tests/app/AppSupport.h"

#include <filesystem>

using namespace apptest;

namespace {

std::size_t Entries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(Soak, TwentyUpdatesInOneRunLeaveNoThreadOrHandleBehind) {
    TempDir dir;
    const auto firmware = SmallFirmware(1, 2, 5, {16}, {});
    const std::string image = dir.Write("one.img", PackSmall(firmware, "125 EN"));
    sim::Simulator module(Module(125, /*noFirmware=*/true));
    Boxes boxes;
    boxes.Answer = [](const std::string&) { return true; };
    Program program({"P=" + image});

    // The first update brings up what stays for the whole run (the open port among it).
    RunUpdate(program, module.DevicePath());
    const std::size_t fds = Entries("/proc/self/fd");
    const std::size_t threads = Entries("/proc/self/task");
    for (int update = 2; update <= 20; ++update) {
        SCOPED_TRACE(update);
        program.Click(program.Form().ButDalej);
        RunUpdate(program, module.DevicePath());
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(boxes.Questions.size(), 19u); // the module runs the image's version from then on
    EXPECT_TRUE(boxes.Messages.empty());
    EXPECT_EQ(testsupport::FlashDifference(module.Flash(), ExpectedFlash(firmware)), "");
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
    EXPECT_EQ(Entries("/proc/self/task"), threads);
}

} // namespace
