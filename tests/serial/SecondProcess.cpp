/*
 * Forks a child that holds chosen descriptors and answers one-byte commands over a pair of pipes.
 * The constructor returns only after the child's ready byte, which is sent once the unwanted
 * descriptors are closed and any lock is taken. Each Steal then writes one command and reads back
 * one int, the byte count.
 */
#include "SecondProcess.h"

#include "tests/support/Pty.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace serialtest {
namespace {

constexpr char kReady = 'r';
constexpr char kSteal = 's';
constexpr auto kReplyTimeout = std::chrono::seconds(5);

// Child side, after fork: the test process has other threads, so only system calls from here.
[[noreturn]] void RunChild(const std::vector<int>& keep, int flockFd, int stealFd, int commands,
                           int replies) {
    // Closes the gaps between kept descriptors: {5, 8} closes 3-4, 6-7, then 9 upwards. The list
    // must be sorted, or a gap could swallow a descriptor still to come; a duplicate does no harm.
    unsigned next = 3;
    for (int fd : keep) {
        if (static_cast<unsigned>(fd) > next)
            close_range(next, static_cast<unsigned>(fd) - 1, 0);
        next = std::max(next, static_cast<unsigned>(fd) + 1);
    }
    close_range(next, ~0U, 0);
    prctl(PR_SET_NAME, SecondProcess::kName);
    if (flockFd >= 0 && flock(flockFd, LOCK_EX | LOCK_NB) != 0)
        _exit(1);
    if (write(replies, &kReady, 1) != 1)
        _exit(1);
    char command = 0;
    while (read(commands, &command, 1) == 1) {
        int taken = 0;
        char buffer[256];
        ssize_t n;
        // Ends on an empty line only if stealFd is non-blocking; otherwise the read would wait and
        // hold back the reply.
        while (stealFd >= 0 && (n = read(stealFd, buffer, sizeof buffer)) > 0)
            taken += static_cast<int>(n);
        if (write(replies, &taken, sizeof taken) != sizeof taken)
            _exit(1);
    }
    _exit(0);
}

} // namespace

SecondProcess::SecondProcess(std::vector<int> keep, int flockFd, int stealFd) {
    int commands[2];
    int replies[2];
    if (pipe2(commands, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    if (pipe2(replies, O_CLOEXEC) != 0) {
        close(commands[0]);
        close(commands[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    keep.push_back(commands[0]);
    keep.push_back(replies[1]);
    std::sort(keep.begin(), keep.end());
    FPid = fork();
    if (FPid == 0)
        RunChild(keep, flockFd, stealFd, commands[0], replies[1]);
    // With the parent's copy of the write end closed, a child that dies shows as end of file on
    // FReplies.
    close(commands[0]);
    close(replies[1]);
    FCommands = commands[1];
    FReplies = replies[0];
    if (FPid < 0 || testsupport::ReadUpTo(FReplies, 1, kReplyTimeout) !=
                        std::vector<std::uint8_t>{static_cast<std::uint8_t>(kReady)}) {
        // No destructor runs when a constructor throws, so the child and pipe ends are released
        // here.
        Stop();
        throw std::runtime_error("the second process did not start");
    }
}

void SecondProcess::Stop() {
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        // Once the child is reaped, its descriptors are closed and its hold on the port is gone.
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    for (int* fd : {&FCommands, &FReplies})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

int SecondProcess::Steal() {
    if (write(FCommands, &kSteal, 1) != 1)
        throw std::runtime_error("the second process has gone");
    const auto reply = testsupport::ReadUpTo(FReplies, sizeof(int), kReplyTimeout);
    if (reply.size() != sizeof(int))
        throw std::runtime_error("the second process did not answer");
    int taken = 0;
    std::memcpy(&taken, reply.data(), sizeof taken);
    return taken;
}

pid_t EndedProcessId() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // Until it is reaped, an ended child still occupies its PID.
    if (pid < 0 || waitpid(pid, nullptr, 0) != pid)
        throw std::runtime_error("cannot run a short-lived process");
    return pid;
}

} // namespace serialtest
