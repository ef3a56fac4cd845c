// The component against other programs on the same port, over real pseudo-terminals and second
// processes: programs that hold the port open, the far end of the line, UUCP lock files, and a
// program that reads the line behind the component's back.
#include "SecondProcess.h"
#include "SerialTestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace serialtest {
namespace {

std::string InUseBy(pid_t pid) {
    return std::string("in use by ") + SecondProcess::kName + " (process " + std::to_string(pid) +
           ")";
}

std::string LockText(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A descriptor of the line's device end, opened by the test process itself (which never counts
// as a holder) to be handed to a second process.
int OpenDeviceEnd(const testsupport::Pty& line) {
    const int fd = open(line.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + line.DevicePath());
    return fd;
}

std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ExclusiveTest : public PortTest {
  protected:
    // /dev/pts/N is locked as LCK..pts_N.
    std::string LockPath() const {
        const std::string prefix = "/dev/pts/";
        const std::string& device = Line.DevicePath();
        EXPECT_EQ(device.substr(0, prefix.size()), prefix);
        return LockFolder + "/LCK..pts_" + device.substr(prefix.size());
    }
    void WriteLock(const std::string& text) const { std::ofstream(LockPath()) << text; }
};

TEST_F(ExclusiveTest, APortAnotherProcessHoldsIsRefusedWithTheHolderNamed) {
    struct Case {
        const char* what;
        bool flock;
        bool controllerToo; // as the simulator holds the line: it is the far end, not a holder
        bool refused;
    };
    const Case cases[] = {
        {"holds the device end open", false, false, true},
        {"holds it under flock", true, false, true},
        {"holds the controller end too", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            const int device = OpenDeviceEnd(Line);
            std::vector<int> keep = {device};
            if (c.controllerToo)
                keep.push_back(Line.ControllerFd());
            SecondProcess other(keep, c.flock ? device : -1);
            close(device);
            EXPECT_EQ(Comm->Open(), !c.refused);
            EXPECT_EQ(Comm->LastOpenError(), c.refused ? InUseBy(other.Pid()) : "");
            // A refused opening leaves no lock file and the line as it was.
            EXPECT_EQ(ReadFile(LockPath()).has_value(), !c.refused);
            Comm->Close();
        }
        EXPECT_TRUE(Comm->Open()) << Comm->LastOpenError(); // the holder has gone
        Comm->Close();
    }
}

// Ports that open at once, each on a thread of its own, share the looks at the other processes
// and each gets its own answer: the port another process holds is refused with that process
// named; the port whose far end the same process holds too, and a free one, open.
TEST_F(ExclusiveTest, PortsOpenedAtOnceEachGetTheirOwnAnswer) {
    testsupport::Pty held, farEnd;
    const int heldFd = OpenDeviceEnd(held);
    const int farEndFd = OpenDeviceEnd(farEnd);
    SecondProcess other({heldFd, farEndFd, farEnd.ControllerFd()});
    close(heldFd);
    close(farEndFd);
    std::vector<std::unique_ptr<TComm64>> comms;
    for (const testsupport::Pty* line : {&held, &farEnd, &Line}) {
        comms.push_back(std::make_unique<TComm64>());
        comms.back()->SetDispatcher(platform::CallingThreadDispatcher());
        comms.back()->SetDeviceName(line->DevicePath());
    }
    std::vector<int> opened(comms.size());
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < comms.size(); ++i)
        openers.emplace_back([&, i] { opened[i] = comms[i]->Open(); });
    for (std::thread& opener : openers)
        opener.join();
    EXPECT_EQ(opened, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(comms[0]->LastOpenError(), InUseBy(other.Pid()));
}

TEST_F(ExclusiveTest, ALiveLockFileRefusesThePortWithItsHolderNamed) {
    SecondProcess other; // holds nothing of the line: only its lock file keeps the port
    WriteLock(LockText(other.Pid()));
    EXPECT_FALSE(Comm->Open());
    EXPECT_EQ(Comm->LastOpenError(), InUseBy(other.Pid()) + ", after its lock file " + LockPath());
    EXPECT_EQ(ReadFile(LockPath()), LockText(other.Pid()));
    EXPECT_EQ(Log->Closes, 0);
}

TEST_F(ExclusiveTest, OurLockFileNamesUsWhileOpenAndGoesAtClose) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // the lock file found at Open
        bool throughLink;                  // the port named by a symbolic link to it
    };
    const Case cases[] = {
        {"no lock file", std::nullopt, false},
        {"stale: its process has ended", LockText(EndedProcessId()), false},
        {"naming nobody", "garbage\n", false},
        {"left by this process", LockText(getpid()), false},
        {"port named through a link", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.before)
            WriteLock(*c.before);
        const std::string link = LockFolder + "/korvo-port";
        if (c.throughLink) {
            ASSERT_EQ(symlink(Line.DevicePath().c_str(), link.c_str()), 0);
            Comm->SetDeviceName(link);
        }
        ASSERT_TRUE(Comm->Open()) << Comm->LastOpenError();
        EXPECT_EQ(ReadFile(LockPath()), LockText(getpid()));
        struct stat info {};
        ASSERT_EQ(stat(LockPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
        Comm->Close();
        EXPECT_FALSE(ReadFile(LockPath()).has_value());
        Comm->SetDeviceName(Line.DevicePath());
        unlink(link.c_str());
    }
    // Only the lock files themselves were left in the folder, and they are gone.
    EXPECT_TRUE(std::filesystem::is_empty(LockFolder));
}

TEST_F(ExclusiveTest, WithoutAUsableLockFileThePortStillOpensWithAWarning) {
    const std::string file = LockFolder + "/a-file";
    std::ofstream(file) << "x";
    const std::string lockPath = LockPath();
    std::vector<std::string> warnings;
    serial::PortLockFile::OnWarning = [&](const std::string& text) { warnings.push_back(text); };
    struct Case {
        std::string Folder;
        bool PlantFolder; // a folder where the lock file belongs
        std::string Warning;
    };
    const std::string name = lockPath.substr(lockPath.rfind('/'));
    const Case cases[] = {
        {LockFolder + "/missing", false, ""},
        {file, false, "cannot take the lock file " + file + name + " (Not a directory)"},
        {LockFolder, true, "cannot take the lock file " + lockPath + " (Is a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        serial::PortLockFile::Folder = c.Folder;
        if (c.PlantFolder) {
            ASSERT_EQ(mkdir(lockPath.c_str(), 0755), 0);
        }
        warnings.clear();
        ASSERT_TRUE(Comm->Open()) << Comm->LastOpenError();
        std::uint8_t byte = 0x42;
        EXPECT_EQ(Comm->Write(&byte, 1), 1);
        EXPECT_EQ(Line.Receive(1), std::vector<std::uint8_t>{0x42});
        Comm->Close();
        const std::vector<std::string> expected = {c.Warning + "; the port is used without one"};
        EXPECT_EQ(warnings, c.Warning.empty() ? std::vector<std::string>{} : expected);
        if (c.PlantFolder)
            rmdir(lockPath.c_str());
    }
    serial::PortLockFile::OnWarning = nullptr;
}

// Another program that reads the line while the handler runs finds nothing: the wait that reported
// the bytes has taken them in, so the handler's ReadQueued gets them at once, and the port stays
// open.
TEST_F(ExclusiveTest, ReadQueuedNeverWaitsWhileAnotherProcessReadsTheLine) {
    TComm64::TransferLimitMs = kTransferLimitMs; // a read that waited would show
    const int device = OpenDeviceEnd(Line);
    ASSERT_TRUE(Comm->Open());
    SecondProcess thief({device}, -1, device);
    close(device);
    std::vector<std::int32_t> results;
    std::vector<int> stolen;
    long long slowestMs = 0;
    Comm->OnRxCharSignal = [&](TComm64* sender, std::int32_t count) {
        if (results.size() % 2 == 0)
            stolen.push_back(thief.Steal());
        std::uint8_t buffer[64];
        const auto start = Clock::now();
        results.push_back(sender->ReadQueued(buffer, count));
        slowestMs = std::max(slowestMs, MsSince(start));
    };
    constexpr std::size_t kRounds = 6;
    for (std::size_t round = 0; round < kRounds; ++round) {
        Line.Send({static_cast<std::uint8_t>(round)});
        ASSERT_TRUE(ServeUntil([&] { return results.size() == round + 1; }));
    }
    EXPECT_EQ(results, (std::vector<std::int32_t>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(stolen, (std::vector<int>{0, 0, 0}));
    EXPECT_LT(slowestMs, kAtOnceMs);
    EXPECT_TRUE(Comm->IsOpen());
}

} // namespace
} // namespace serialtest
