// korvo-flash as a program: stopped by a signal in the middle of programming, on a terminal that
// is made smaller during the run, its exit statuses from the command line, and a link without
// Qt.
#include "korvo/Version.h"
#include "tests/flash/FlashSupport.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

using namespace flashtest;
using namespace std::chrono_literals;

namespace {

winsize Size(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    return size;
}

// The pair of a pseudo-terminal whose device end is raw (it passes the bytes as written) and
// of the size given: {controller, device}.
std::pair<int, int> Terminal(winsize size) {
    const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const int device = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (device < 0 || tcgetattr(device, &raw) != 0)
        throw std::runtime_error("no pseudo-terminal");
    cfmakeraw(&raw);
    if (tcsetattr(device, TCSANOW, &raw) != 0 || ioctl(controller, TIOCSWINSZ, &size) != 0)
        throw std::runtime_error("no pseudo-terminal");
    return {controller, device};
}

// A child process with its standard output and error caught; terminal: its standard output is
// a terminal of that size.
class Child {
  public:
    explicit Child(const std::vector<std::string>& args,
                   std::optional<winsize> terminal = std::nullopt) {
        int out[2], err[2];
        if (terminal)
            std::tie(out[0], out[1]) = Terminal(*terminal);
        else if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        if (pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
    }
    ~Child() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }

    // Reads standard output until it holds text, or the time is up; true when it does.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Out.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(FOut, Out, static_cast<int>(left.count())))
                return false;
        }
        return true;
    }

    // Waits for the exit and collects what is left of the output; -1 when it does not come
    // within the time (the child is then killed).
    int Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(FPid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            ReadSome(FOut, Out, 20);
        }
        FPid = -1;
        while (ReadSome(FOut, Out, 0)) {
        }
        while (ReadSome(FErr, Err, 0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    void Signal(int signal) const { kill(FPid, signal); }
    // The terminal that is its standard output takes a new size, and says so as terminals do.
    void Resize(winsize size) const {
        ioctl(FOut, TIOCSWINSZ, &size);
        Signal(SIGWINCH);
    }

    std::string Out, Err;

  private:
    static bool ReadSome(int fd, std::string& into, int timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        char bytes[4096];
        const ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0)
            return false;
        into.append(bytes, static_cast<std::size_t>(n));
        return true;
    }

    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
};

// True when this process can take the port's lock, so nobody else holds it open.
bool PortIsFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

TEST(FlashProgram, ASignalStopsEveryUpdateClosesThePortsAndNamesTheModulesLeftInTheLoader) {
    TempDir dir;
    // Twenty full records: several seconds of programming at 9600 bit/s.
    const auto memory = Firmware(130, 20, 256);
    const std::string image = dir.Write("v130.img", Image(memory, 130));
    struct SignalCase {
        int Signal;
        bool Json;
    };
    for (const SignalCase c :
         {SignalCase{SIGTERM, false}, SignalCase{SIGINT, true}, SignalCase{SIGHUP, true}}) {
        SCOPED_TRACE(c.Signal);
        sim::Simulator programming(Module(120));
        sim::Simulator same(Module(130));
        const std::string port = programming.DevicePath();
        std::vector<std::string> args = {KORVO_FLASH_PATH, "update",          "--port",  port,
                                         "--port",         same.DevicePath(), "--image", image};
        if (c.Json)
            args.push_back("--json");
        Child child(args);
        ASSERT_TRUE(child.WaitForOutput(
            c.Json ? "\"step\":\"programming\"" : port + ": programming 22 records", 20s))
            << child.Out;
        EXPECT_FALSE(PortIsFree(port)); // the program holds it while it programs
        child.Signal(c.Signal);
        const int status = child.Wait(10s);
        EXPECT_EQ(status, korvo::flash::kExitInterrupted) << child.Out << child.Err;
        EXPECT_TRUE(PortIsFree(port));
        // The lock file of /dev/pts/N went with the port.
        EXPECT_FALSE(std::filesystem::exists("/run/lock/LCK..pts_" + port.substr(9)));
        EXPECT_TRUE(programming.InLoader());
        EXPECT_LT(programming.RecordsWritten(), 21);
        if (c.Json) {
            ASSERT_NE(child.Out.rfind('{'), std::string::npos);
            const QJsonObject summary =
                QJsonDocument::fromJson(
                    QByteArray::fromStdString(child.Out.substr(child.Out.rfind('{'))))
                    .object();
            EXPECT_EQ(summary.value("exit_status").toInt(), korvo::flash::kExitInterrupted);
            EXPECT_TRUE(summary.value("interrupted").toBool());
            EXPECT_EQ(summary.value("left_mid_programming").toArray().size(), 1);
            EXPECT_EQ(summary.value("left_mid_programming").toArray().at(0).toString(),
                      QString::fromStdString(port));
        } else {
            EXPECT_NE(child.Out.find("Left mid-programming (in their loader, where the next update "
                                     "finds them): " +
                                     port + "\n"),
                      std::string::npos)
                << child.Out;
            EXPECT_NE(child.Out.find("exit status 130"), std::string::npos);
        }
    }
}

TEST(FlashProgram, ATerminalMadeSmallerThanThePortBlockGetsPlainLinesFromThenOn) {
    TempDir dir;
    const auto memory = Firmware(130, 20, 256);
    const std::string image = dir.Write("v130.img", Image(memory, 130));
    struct ShrinkCase {
        const char* Command;
        winsize Smaller; // than 100 x 24
    };
    // Three lines in either block: two ports, and the third port or the station's counts.
    for (const ShrinkCase c :
         {ShrinkCase{"update", Size(100, 3)}, ShrinkCase{"watch", Size(60, 24)}}) {
        SCOPED_TRACE(c.Command);
        sim::Simulator first(Module(120));
        sim::Simulator second(Module(110));
        sim::Simulator third(Module(115));
        std::vector<std::string> args = {KORVO_FLASH_PATH,   c.Command, "--port",
                                         first.DevicePath(), "--port",  second.DevicePath(),
                                         "--image",          image};
        if (std::string(c.Command) == "update")
            args.insert(args.end(), {"--port", third.DevicePath()});
        Child child(args, Size(100, 24));
        // Redrawn in place, and programming.
        ASSERT_TRUE(child.WaitForOutput("\x1b[3A", 20s)) << child.Out;
        ASSERT_TRUE(child.WaitForOutput("/22 [", 20s)) << child.Out;
        const std::size_t shrunk = child.Out.size();
        child.Resize(c.Smaller);
        const std::string result = ": updated, now runs 1.30 (";
        ASSERT_TRUE(child.WaitForOutput(second.DevicePath() + result, 20s)) << child.Out;
        if (std::string(c.Command) == "watch") {
            ASSERT_TRUE(child.WaitForOutput(first.DevicePath() + result, 20s)) << child.Out;
            child.Signal(SIGINT);
        }
        EXPECT_EQ(child.Wait(20s), korvo::flash::kExitOk) << child.Out << child.Err;
        // The block, redrawn until the size changed (a draw under way may still come), then
        // plain lines only, each step once.
        const std::size_t plain = child.Out.find(first.DevicePath() + ": ", shrunk);
        ASSERT_NE(plain, std::string::npos) << child.Out;
        EXPECT_EQ(child.Out.find('\x1b', plain), std::string::npos) << child.Out.substr(plain);
        for (const sim::Simulator* module : {&first, &second}) {
            const std::string line = module->DevicePath() + result;
            EXPECT_NE(child.Out.find(line, plain), std::string::npos) << child.Out.substr(plain);
            EXPECT_EQ(child.Out.find(line, child.Out.find(line, plain) + 1), std::string::npos);
        }
        EXPECT_NE(child.Out.find("\nPORT", plain), std::string::npos);
        EXPECT_NE(child.Out.find("exit status 0\n", plain), std::string::npos);
    }
}

TEST(FlashProgram, CommandLineExitStatuses) {
    struct Case {
        std::vector<std::string> Args;
        int Status;
        std::string Output; // in standard output or error
    };
    const Case cases[] = {
        {{"--help"}, korvo::flash::kExitOk, "exit status: 0 every module updated"},
        {{}, korvo::flash::kExitUsage, "korvo-flash: name a command"},
        {{"update", "--port"}, korvo::flash::kExitUsage, "--port needs a value"},
        {{"update", "--port", "/dev/null", "--image", "/nonexistent/fw.img"},
         korvo::flash::kExitUsage,
         "korvo-flash: the image /nonexistent/fw.img"},
        {{"update", "--json", "--port"}, korvo::flash::kExitUsage, "\"event\":\"error\",\"time\":"},
        {{"--version"},
         korvo::flash::kExitOk,
         std::string("korvo-flash ") + korvo::kProgramVersion + ", built-in firmware 1.25 EN\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {KORVO_FLASH_PATH};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        Child child(args);
        EXPECT_EQ(child.Wait(10s), c.Status);
        EXPECT_NE((child.Out + child.Err).find(c.Output), std::string::npos)
            << child.Out << child.Err;
    }
}

TEST(FlashProgram, LinksNoQt) {
    Child readelf({"/usr/bin/readelf", "-d", KORVO_FLASH_PATH});
    ASSERT_EQ(readelf.Wait(10s), 0) << readelf.Err;
    EXPECT_NE(readelf.Out.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(readelf.Out.find("Qt"), std::string::npos) << readelf.Out;
}

} // namespace
