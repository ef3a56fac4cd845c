/*
 * Runs a pseudo-terminal pair for a test: bytes sent from the controller end come out at the
 * device path, and the other way round. The constructor sets the pair up raw and keeps a spare
 * descriptor of the device end, through which the device's input queue can be counted. Send and
 * Receive hand the controller to WriteAll and ReadUpTo. Closing either end stores -1, so the
 * destructor can close both again without harm.
 */
#include "tests/support/Pty.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

Pty::Pty() {
    FController = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FController < 0 || grantpt(FController) != 0 || unlockpt(FController) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (ptsname_r(FController, name, sizeof name) != 0)
        throw std::runtime_error("cannot name the pseudo-terminal");
    FPath = name;
    FSpare = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FSpare < 0)
        throw std::runtime_error("cannot open the pseudo-terminal's device end");
    // Raw mode passes bytes unchanged: no echo, no newline translation, no waiting for a whole
    // line.
    termios tio{};
    tcgetattr(FSpare, &tio);
    cfmakeraw(&tio);
    tcsetattr(FSpare, TCSANOW, &tio);
    tcgetattr(FController, &tio);
    cfmakeraw(&tio);
    tcsetattr(FController, TCSANOW, &tio);
}

Pty::~Pty() {
    CloseController();
    DropSpare();
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as failure too, or the loop could spin without progress.
        if (n <= 0)
            throw std::runtime_error("cannot write to the line");
        done += static_cast<std::size_t>(n);
    }
}

std::vector<std::uint8_t> ReadUpTo(int fd, std::size_t want, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    // Fixed once, so a slow trickle of bytes cannot stretch the wait: each poll gets only the time
    // left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buffer[1024];
        // Capped at what is still wanted, so later bytes stay in the line for the next call.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

void Pty::Send(const std::vector<std::uint8_t>& bytes) {
    WriteAll(FController, bytes);
}

std::vector<std::uint8_t> Pty::Receive(std::size_t want, std::chrono::milliseconds timeout) {
    return ReadUpTo(FController, want, timeout);
}

int Pty::DeviceQueued() const {
    int queued = 0;
    // The spare shares the input queue with the reader's descriptor, and FIONREAD counts the bytes
    // without taking them.
    if (FSpare < 0 || ioctl(FSpare, FIONREAD, &queued) != 0)
        return 0;
    return queued;
}

bool Pty::WaitDeviceQueued(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The queue is looked at before the clock, so a zero timeout still checks once.
    while (DeviceQueued() == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Pty::CloseController() {
    if (FController >= 0)
        close(FController);
    FController = -1;
}

void Pty::DropSpare() {
    if (FSpare >= 0)
        close(FSpare);
    FSpare = -1;
}

} // namespace testsupport
