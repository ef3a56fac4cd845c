#include "Wake.h"

#include "platform/Platform.h"

#include <atomic>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

int gWakeFd = -1;
// A wake already written and not yet drained is enough: the main thread looks at everything
// after it drains, so the descriptor is written once per drain, however many wakes there are.
std::atomic<bool> gWakePending{false};

} // namespace

void MakeWake() {
    if (gWakeFd < 0)
        gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void Wake() {
    if (gWakeFd >= 0 && !gWakePending.exchange(true)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(gWakeFd, &one, sizeof one);
    }
}

// Read before the mark is cleared: a wake that comes in between skips its write, and the caller
// looks at what it was for after this returns.
void DrainWake() {
    if (gWakeFd < 0 || !gWakePending.load())
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(gWakeFd, &count, sizeof count);
    gWakePending = false;
}

void WaitWake(int ms) {
    if (gWakeFd < 0) {
        Sleep(ms);
        return;
    }
    pollfd wake{gWakeFd, POLLIN, 0};
    poll(&wake, 1, ms);
}

int WakeFd() {
    return gWakeFd;
}

} // namespace platform
