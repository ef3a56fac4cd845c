#include "flash/Console.h"

#include "platform/Platform.h"

#include <cerrno>
#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvo::flash {

namespace {

// Written by the signal handler, read by the main loop.
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gStopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TWoken WaitForConsole(const TConsole& console, bool answers, int timeoutMs) {
    pollfd fds[3] = {{platform::WakeFd(), POLLIN, 0},
                     {console.StopFd, POLLIN, 0},
                     {answers ? console.AnswerFd : -1, POLLIN, 0}};
    if (poll(fds, 3, timeoutMs) < 0 && errno != EINTR)
        platform::Sleep(timeoutMs);
    TWoken woken;
    woken.Stop = (fds[1].revents & (POLLIN | POLLHUP)) != 0;
    woken.Answer = (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    return woken;
}

void TakeStop(const TConsole& console) {
    // One read: the run ends now, and a descriptor that blocks must not hold it up.
    char bytes[64];
    [[maybe_unused]] const ssize_t n = read(console.StopFd, bytes, sizeof bytes);
}

int ReadAnswerBytes(const TConsole& console, char* bytes, int size) {
    const ssize_t n = read(console.AnswerFd, bytes, static_cast<std::size_t>(size));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return -1;
    return n > 0 ? static_cast<int>(n) : 0;
}

std::optional<TConsole> StandardConsole() {
    // A reader of the output that goes away must not end the updates half way.
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(gStopPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return std::nullopt;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // A hang-up (the remote session dropped) ends the run as Ctrl-C does: every port closed, its
    // lock file removed, the results and the summary written where they still can be.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    return TConsole{
        .Out = std::cout,
        .Err = std::cerr,
        .Terminal = isatty(STDOUT_FILENO) == 1,
        .Size =
            [] {
                winsize size{};
                if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
                    return TTerminalSize{};
                return TTerminalSize{size.ws_col, size.ws_row};
            },
        .AnswerFd = STDIN_FILENO,
        .StopFd = gStopPipe[0],
    };
}

} // namespace korvo::flash
