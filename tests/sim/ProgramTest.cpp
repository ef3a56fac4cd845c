// The korvo-sim program: its command line, its first line of output, the link, the log, the
// flash dump and a clean end on SIGTERM.
#include "tests/sim/SimTestUtil.h"
#include "tests/support/Patience.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator binary as a real child process and checks it from outside, through its exit
// status, its two output streams, its serial port and the files it leaves. Each test starts a
// child with Spawn, reads its pipes with ReadAll and ends with Wait, which reaps the process and
// closes the pipes, so reading has to come first. Runs with bad options end by themselves, while
// the serving runs print their port path as the first line and go on until the test sends SIGTERM.
extern char** environ;

using namespace std::chrono_literals;

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1; // the program's stdout
    int err = -1; // the program's stderr
};

// Starts the program with both output streams redirected into pipes. The caller owns the returned
// process and read ends, and hands them back through Wait.
Child Spawn(const std::vector<std::string>& args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // The array only borrows the strings of args, which outlive the spawn call; argv[0] is the
    // program path and a null pointer must end the list.
    std::vector<char*> argv = {const_cast<char*>(KORVO_SIM_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child run;
    EXPECT_EQ(posix_spawn(&run.pid, KORVO_SIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its copies of the write ends. While it held them, ReadAll would never
    // see end of file after the child exits and would sit out its timeout instead.
    close(out[1]);
    close(err[1]);
    run.out = out[0];
    run.err = err[0];
    return run;
}

// Everything up to end of file, or up to the first newline when line is set.
std::string ReadAll(int fd, bool line = false) {
    std::string text;
    char c;
    pollfd p{fd, POLLIN, 0};
    // The 5 s limit applies to each byte, not to the whole text, and a timeout returns what has
    // come so far. Reading single bytes leaves everything after the newline in the pipe for a
    // later call.
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1) {
        if (line && c == '\n')
            break;
        text += c;
    }
    return text;
}

int Wait(const Child& run) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.out);
    close(run.err);
    // Death by a signal gives -1, so expecting 0 after SIGTERM proves that the program caught the
    // signal and exited by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramTest, BadOptionsGiveOneLineAndStatus2) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},       {"--version", "2.5"}, {"--version=1.2x"},  {"--timing", "slow"},
        {"--drop", "1.5"}, {"--corrupt", "x"},   {"--status", "256"}, {"--stall-after", "-1"},
        {"--silent=yes"},  {"--seed", "-3"},     {"--erase-ms", ""},  {"extra"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const Child run = Spawn(args);
        const std::string out = ReadAll(run.out);
        const std::string err = ReadAll(run.err);
        EXPECT_EQ(Wait(run), 2);
        EXPECT_TRUE(out.empty());
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(err.rfind("korvo-sim: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// --version alone names the program's own version; with a value it is the module's.
TEST(ProgramTest, VersionAloneNamesTheProgram) {
    const Child run = Spawn({"--version"});
    const std::string out = ReadAll(run.out);
    EXPECT_EQ(Wait(run), 0);
    EXPECT_EQ(out.rfind("korvo-sim ", 0), 0u) << out;
}

// The two faults of a module on a bad day, from the command line: FF glitches ahead of each
// answer, and a restart after the first record that loses what comes meanwhile.
TEST(ProgramTest, GlitchesAndRestartFromTheCommandLine) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--ff-noise", "2"},
                                                                  {"--line-damage", "1.5"},
                                                                  {"--restart-after", "0"},
                                                                  {"--restart-after=-2"}}) {
        SCOPED_TRACE(args[0]);
        const Child run = Spawn(args);
        ReadAll(run.out);
        EXPECT_NE(ReadAll(run.err).find("korvo-sim: "), std::string::npos);
        EXPECT_EQ(Wait(run), 2);
    }
    const Child run =
        Spawn({"--no-firmware", "--ff-noise", "1", "--restart-after", "1", "--seed", "3"});
    const std::string path = ReadAll(run.out, true);
    {
        simtest::Client client(path);
        const simtest::Bytes& good = simtest::kChallenge1234Answer;
        // The clean answer has 8 bytes, so this asks with 9 and 12 to leave room for leading FF
        // bytes. The check below compares the tail, whatever the number of glitches.
        const simtest::Bytes got =
            client.AskAnswer(simtest::kChallenge1234, good.size() + 1, good.size() + 4);
        ASSERT_GT(got.size(), good.size());
        EXPECT_EQ(got[0], 0xFF);
        EXPECT_TRUE(
            std::equal(good.begin(), good.end(), got.end() - static_cast<long>(good.size())));
        // Address 0x0100 leaves the information block at 0x0000 unwritten, so the module comes
        // back in its loader and can answer the challenge again.
        const simtest::Bytes record =
            simtest::Request(0x1234, simtest::RecordBody(0x20, 0x0100, {0x5A}));
        EXPECT_GE(client.AskAnswer(record, 7, 11).size(), 7u);
        EXPECT_TRUE(client.Ask(simtest::kChallenge1234, 1, 100ms).empty()); // restarting
        // Its loader, once the restart is over (200 ms; later when the machine is busy).
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
        simtest::Bytes answer;
        // Requests sent during the restart are lost, so the challenge is repeated until at least 9
        // bytes come back: one FF and the 8 of the answer.
        while (answer.size() < 9 && std::chrono::steady_clock::now() < deadline)
            answer = client.Ask(simtest::kChallenge1234, 12, 300ms);
        EXPECT_GE(answer.size(), 9u);
    }
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Wait(run), 0);
}

TEST(ProgramTest, ServesUntilSigtermAndLeavesItsFiles) {
    // The process id keeps the directories of concurrent test runs apart.
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvo-sim-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "port").string();
    const std::string dump = (dir / "flash.bin").string();
    const std::string log = (dir / "sim.log").string();
    const Child run =
        Spawn({"--version", "1.31", "--link", link, "--dump-flash", dump, "--log", log});
    const std::string path = ReadAll(run.out, true);
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    {
        simtest::Client client(link);
        const simtest::Bytes reply = client.Ask(simtest::kIdentifyProbe, 12);
        ASSERT_EQ(reply.size(), 12u);
        // Version 1.31 is sent as the bytes 01 03 01 at positions 6 to 8, so the last digit stands
        // here.
        EXPECT_EQ(reply[8], 0x01);
        client.Send({0x00, 0x17}); // noise never stops it
        EXPECT_EQ(client.Ask(simtest::kIdentifyProbe, 12), reply);
    }
    kill(run.pid, SIGTERM);
    EXPECT_EQ(Wait(run), 0);
    // symlink_status looks at the link itself. Following it would report a leftover link as absent
    // once its target is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    std::ifstream in(dump, std::ios::binary);
    const simtest::Bytes flash{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    // The image covers two banks of 0x10000 bytes, and erased flash reads FF. Only the information
    // block at the start differs, with 01 03 01 for version 1.31.
    simtest::Bytes expected(0x20000, 0xFF);
    const simtest::Bytes info = {0x4B, 0x56, 0x01, 0x03, 0x01};
    std::copy(info.begin(), info.end(), expected.begin());
    EXPECT_EQ(flash, expected);

    std::ifstream logFile(log);
    const std::string text{std::istreambuf_iterator<char>(logFile),
                           std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(" RX FF FF 00 80 7E (identification probe)"), std::string::npos) << text;
    // The last byte is the sum of all bytes before it, modulo 256: FF + FF + 08 + 80 + 01 + 03 +
    // 01 = 28B, which leaves 8B.
    EXPECT_NE(text.find(" TX FF FF 00 08 80 00 01 03 01 00 00 8B"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

} // namespace
