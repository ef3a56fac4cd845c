#include "Wake.h"

#include "platform/Platform.h"

#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {
namespace {

int gWakeFd = -1;

} // namespace

void MakeWake() {
    if (gWakeFd < 0)
        gWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void Wake() {
    if (gWakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(gWakeFd, &one, sizeof one);
    }
}

void DrainWake() {
    if (gWakeFd < 0)
        return;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(gWakeFd, &count, sizeof count);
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
