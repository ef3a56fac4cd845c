// The serial device over POSIX termios (Linux). Every blocking wait polls the device together with
// an eventfd that cancels it, so that no thread is ever left blocked on a descriptor that another
// thread wants to close; Close first cancels, then waits until nobody is inside an operation.
#include "serial/PortHoldersPosix.h"
#include "serial/SerialDevice.h"
#include "serial/TermiosLineState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Bytes still queued after the wait for their own wire time are held back by flow control; the
// queue is looked at again no sooner than this, so that a held line is no busy loop.
constexpr milliseconds kHeldQueueRecheck{20};
// How often the modem lines and line-error counters are sampled on a device that has them;
// the kernel offers no wait on them that can be cancelled.
constexpr milliseconds kLineSamplePeriod{100};
// The line-state bits a pseudo-terminal does not keep: it always reads back CS8 and no parity.
constexpr tcflag_t kPtyDroppedBits = CSIZE | PARENB;
// Descriptors in the event wait: the device, the cancel and stop signals, completed writes.
constexpr int kEventWaitFds = 4;

timespec ToTimespec(Clock::duration d) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(d, Clock::duration::zero()))
            .count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

void Signal(int fd) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

void Drain(int fd) {
    std::uint64_t value = 0;
    (void)!::read(fd, &value, sizeof value);
}

class PosixSerialDevice final : public SerialDevice {
  public:
    ~PosixSerialDevice() override { Close(); }

    bool Open(const std::string& name) override;
    std::string LastError() const override {
        std::lock_guard lock(FLock);
        return FLastError;
    }
    bool NameNotFound() const override {
        std::lock_guard lock(FLock);
        return FNotFound;
    }
    // termios has no queue sizes to recommend; the kernel's buffers are larger anyway.
    void SetQueueSizes(std::int32_t, std::int32_t) override {}
    void SetReadInterval(std::uint32_t ms) override { FReadInterval = ms; }

    bool GetLineState(LineState& state) override;
    bool SetLineState(const LineState& state) override;
    bool SetDTR(bool value) override;

    std::int32_t Write(const void* buffer, std::int32_t count, std::uint32_t limitMs) override;
    std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t limitMs) override;
    std::int32_t ReadQueued(void* buffer, std::int32_t count) override;
    void Cancel() override { SignalUnderLock(&PosixSerialDevice::FCancelFd); }
    bool Gone() const override { return FGone; }

    void SetEventMask(std::uint32_t mask) override;
    WaitResult WaitEvents(std::uint32_t& mask, std::uint32_t limitMs) override;
    void StopEventWait() override { SignalUnderLock(&PosixSerialDevice::FStopFd); }

    bool ClearError(DeviceStatus& status) override;
    bool GetModemStatus(std::uint32_t& status) override;
    void Purge(std::uint32_t flags) override;
    void Close() override;

  private:
    enum class Await { Ready, TimedOut, Cancelled, HungUp };

    // The errors of a device that is no longer there: a hung-up terminal, a removed adapter.
    void NoteError(int error) {
        if (error == EIO || error == ENXIO || error == ENODEV)
            FGone = true;
    }

    // Marks a thread as inside an operation on the device, so that Close waits for it.
    class Use {
      public:
        explicit Use(PosixSerialDevice& device) : FDevice(device), FEntered(device.Enter()) {}
        ~Use() {
            if (FEntered)
                FDevice.Leave();
        }
        explicit operator bool() const { return FEntered; }

      private:
        PosixSerialDevice& FDevice;
        bool FEntered;
    };

    bool Enter() {
        std::lock_guard lock(FLock);
        if (FFd < 0 || FClosing)
            return false;
        ++FUsers;
        return true;
    }
    void Leave() {
        std::lock_guard lock(FLock);
        if (--FUsers == 0)
            FIdle.notify_all();
    }
    void SignalUnderLock(int PosixSerialDevice::*fd) {
        std::lock_guard lock(FLock);
        if (this->*fd >= 0)
            Signal(this->*fd);
    }
    bool Fail(int err, const std::string& path = std::string()) {
        std::lock_guard lock(FLock);
        FLastError = DescribeError(err, path);
        FNotFound = err == ENOENT;
        return false;
    }
    bool FailHeld(const PortHolder& holder) {
        std::lock_guard lock(FLock);
        FLastError = DescribeHolder(holder);
        FNotFound = false;
        return false;
    }
    // A device another program holds with TIOCEXCL or flock: that program, named where it can be.
    bool FailBusy(const struct stat& device) {
        if (const auto holder = FindPortHolder(device))
            return FailHeld(*holder);
        return Fail(EBUSY);
    }

    Await AwaitDevice(short events, Clock::time_point until);
    bool PauseUntil(Clock::time_point until); // false when cancelled or hung up
    Clock::duration WireTime(std::int32_t count);
    std::uint32_t SampleLines(); // watcher thread

    mutable std::mutex FLock;
    std::condition_variable FIdle;
    int FUsers = 0;
    bool FClosing = false;
    std::string FLastError;
    bool FNotFound = false;

    int FFd = -1;
    int FCancelFd = -1; // ends transfers and the event wait
    int FStopFd = -1;   // ends the event wait
    int FTxDoneFd = -1; // counts writes whose bytes have left
    int FEpollFd = -1;
    PortLockFile FLockFile; // taken by Open, released by Close
    termios FSavedTio{};    // the line's settings found by Open, put back by Close
    bool FHasModemLines = false;
    bool FHasCounters = false;
    bool FIsPty = false;
    tcflag_t FPtyKeptBits = CS8; // under FLock
    std::atomic<std::uint32_t> FReadInterval{0};
    std::atomic<std::uint32_t> FEventMask{0};
    std::atomic<bool> FGone{false}; // see Gone

    // Watcher thread only, once SetEventMask has run.
    bool FDeviceWatched = true;
    int FLastModem = 0;
    serial_icounter_struct FLastCounts{};

    serial_icounter_struct FClearedCounts{}; // under FLock
};

bool PosixSerialDevice::Open(const std::string& name) {
    if (FFd >= 0)
        return Fail(EBUSY);
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat device {};
        if (err == EBUSY && stat(name.c_str(), &device) == 0)
            return FailBusy(device); // another program's TIOCEXCL
        return Fail(err, name);
    }
    bool exclusive = false;
    auto giveUp = [&](int err) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        FLockFile.Release();
        ::close(fd);
        return err;
    };
    termios tio{};
    struct stat device {};
    if (tcgetattr(fd, &tio) != 0 || fstat(fd, &device) != 0)
        return Fail(giveUp(errno));
    // TIOCEXCL does not stop root, so the lock is what keeps a second opener out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = giveUp(errno);
        return err == EWOULDBLOCK ? FailBusy(device) : Fail(err);
    }
    if (ioctl(fd, TIOCEXCL) != 0)
        return Fail(giveUp(errno));
    exclusive = true;
    // Programs that take neither lock (a terminal program, a modem manager probing a new adapter)
    // show only among the open descriptors or in a lock file; the line is left untouched for them.
    if (const auto holder = FindPortHolder(device)) {
        giveUp(0);
        return FailHeld(*holder);
    }
    PortHolder locker;
    if (!FLockFile.Take(name, locker)) {
        giveUp(0);
        return FailHeld(locker);
    }
    const termios found = tio;
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return Fail(giveUp(errno));
    const int cancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int txDoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    bool ready = cancelFd >= 0 && stopFd >= 0 && txDoneFd >= 0 && epollFd >= 0;
    // Edge-triggered on the device: each arrival of bytes is one event, so bytes that a handler
    // leaves unread do not wake the watcher again and again.
    const std::pair<int, std::uint32_t> watched[] = {
        {fd, EPOLLIN | EPOLLET}, {cancelFd, EPOLLIN}, {stopFd, EPOLLIN}, {txDoneFd, EPOLLIN}};
    for (const auto& [watchedFd, events] : watched) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = watchedFd;
        ready = ready && epoll_ctl(epollFd, EPOLL_CTL_ADD, watchedFd, &ev) == 0;
    }
    if (!ready) {
        const int err = errno;
        for (int extra : {cancelFd, stopFd, txDoneFd, epollFd})
            if (extra >= 0)
                ::close(extra);
        return Fail(giveUp(err));
    }
    int modem = 0;
    serial_icounter_struct counts{};
    std::lock_guard lock(FLock);
    FSavedTio = found;
    FIsPty = PtyIndex(device.st_rdev).has_value();
    FPtyKeptBits = tio.c_cflag & kPtyDroppedBits;
    FHasModemLines = ioctl(fd, TIOCMGET, &modem) == 0;
    FHasCounters = ioctl(fd, TIOCGICOUNT, &counts) == 0;
    FClearedCounts = counts;
    FFd = fd;
    FCancelFd = cancelFd;
    FStopFd = stopFd;
    FTxDoneFd = txDoneFd;
    FEpollFd = epollFd;
    FClosing = false;
    FLastError.clear();
    FNotFound = false;
    return true;
}

// A pseudo-terminal has no wire and drops the data size and parity bits; it answers with the
// ones last set, so that the wire time and the next read-modify-write keep them.
bool PosixSerialDevice::GetLineState(LineState& state) {
    Use use(*this);
    termios tio{};
    if (!use || tcgetattr(FFd, &tio) != 0)
        return false;
    if (FIsPty) {
        std::lock_guard lock(FLock);
        tio.c_cflag = (tio.c_cflag & ~kPtyDroppedBits) | FPtyKeptBits;
    }
    return LineStateFromTermios(tio, state);
}

bool PosixSerialDevice::SetLineState(const LineState& state) {
    Use use(*this);
    termios tio{};
    if (!use || tcgetattr(FFd, &tio) != 0 || !LineStateToTermios(state, tio))
        return false;
    if (tcsetattr(FFd, TCSANOW, &tio) != 0) {
        // The C library calls it a failure when a pseudo-terminal drops the size and parity
        // bits; the rest of the settings were applied.
        termios now{};
        if (!FIsPty || errno != EINVAL || tcgetattr(FFd, &now) != 0 ||
            ((now.c_cflag ^ tio.c_cflag) & ~kPtyDroppedBits) != 0)
            return false;
    }
    if (FIsPty) {
        std::lock_guard lock(FLock);
        FPtyKeptBits = tio.c_cflag & kPtyDroppedBits;
    }
    return true;
}

// Fails with ENOTTY on a pseudo-terminal, which has no modem lines.
bool PosixSerialDevice::SetDTR(bool value) {
    Use use(*this);
    int bits = TIOCM_DTR;
    return use && ioctl(FFd, value ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

// The time the bytes take on the wire at the current line settings: start bit, data bits,
// parity bit and stop bits, counted in half bits for the one and a half stop bits.
Clock::duration PosixSerialDevice::WireTime(std::int32_t count) {
    LineState state;
    if (!GetLineState(state) || state.BaudRate == 0)
        return Clock::duration::zero();
    const std::uint64_t halfBits =
        2u * (1u + state.ByteSize + (state.Parity ? 1u : 0u)) + (state.StopBits == 0   ? 2u
                                                                 : state.StopBits == 1 ? 3u
                                                                                       : 4u);
    const std::uint64_t divisor = 2u * state.BaudRate;
    const std::uint64_t us = (std::uint64_t(count) * halfBits * 1000000u + divisor - 1) / divisor;
    return microseconds(us);
}

PosixSerialDevice::Await PosixSerialDevice::AwaitDevice(short events, Clock::time_point until) {
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return Await::TimedOut;
        pollfd fds[2] = {{FFd, events, 0}, {FCancelFd, POLLIN, 0}};
        const timespec timeout = ToTimespec(left);
        const int n = ppoll(fds, 2, &timeout, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[1].revents)
            return Await::Cancelled;
        // A hung-up device also reads as ready; callers wait only after finding nothing to do.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            FGone = true;
            return Await::HungUp;
        }
        if (fds[0].revents & events)
            return Await::Ready;
    }
}

// A device that hangs up meanwhile ends the pause too: the bytes still on their way are lost.
bool PosixSerialDevice::PauseUntil(Clock::time_point until) {
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        pollfd fds[2] = {{FCancelFd, POLLIN, 0}, {FFd, 0, 0}};
        const timespec timeout = ToTimespec(left);
        const int n = ppoll(fds, 2, &timeout, nullptr);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            return false; // the cancel signal, or the device's hang-up or error
    }
}

// Any thread. Returns once the bytes have left the device and no sooner than their wire time,
// so that a pseudo-terminal keeps the timing of a real line.
std::int32_t PosixSerialDevice::Write(const void* buffer, std::int32_t count,
                                      std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto start = Clock::now();
    const auto deadline = start + milliseconds(limitMs);
    const auto wireEnd = start + WireTime(count);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::int32_t sent = 0;
    while (sent < count) {
        const ssize_t n = ::write(FFd, bytes + sent, static_cast<std::size_t>(count - sent));
        if (n > 0) {
            sent += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && AwaitDevice(POLLOUT, deadline) == Await::Ready)
            continue;
        if (n < 0)
            NoteError(errno);
        return -1;
    }
    // tcdrain cannot be cancelled; a timed wait can. A queue still holding bytes after the wire
    // time is waited on for the time those bytes need.
    Clock::time_point until = wireEnd;
    for (bool held = false;; held = true) {
        if (!PauseUntil(std::min(until, deadline)) || until > deadline)
            return -1;
        int queued = 0;
        if (ioctl(FFd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (Clock::now() >= deadline)
            return -1;
        const Clock::duration need = WireTime(queued);
        until = Clock::now() + (held ? std::max(need, Clock::duration(kHeldQueueRecheck)) : need);
    }
    Signal(FTxDoneFd);
    return sent;
}

// Any thread. Ends when count bytes have come, or at the read interval once a byte has come.
std::int32_t PosixSerialDevice::Read(void* buffer, std::int32_t count, std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    const milliseconds interval(FReadInterval.load());
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t got = 0;
    Clock::time_point lastByte;
    while (got < count) {
        const ssize_t n = ::read(FFd, bytes + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += static_cast<std::int32_t>(n);
            lastByte = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // With VMIN 0 and VTIME 0 an empty queue reads as 0 bytes; a hang-up shows in the poll.
        if (n < 0 && errno != EAGAIN) {
            NoteError(errno); // EIO: the device has gone away
            return -1;
        }
        const bool timed = got > 0 && interval.count() > 0 && lastByte + interval < deadline;
        switch (AwaitDevice(POLLIN, timed ? lastByte + interval : deadline)) {
        case Await::Ready:
            continue;
        case Await::TimedOut:
            if (timed)
                return got;
            return -1;
        default:
            return -1;
        }
    }
    return got;
}

// Any thread, the main thread included: never waits.
std::int32_t PosixSerialDevice::ReadQueued(void* buffer, std::int32_t count) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(FFd, bytes + got, static_cast<std::size_t>(count - got));
        if (n > 0) {
            got += static_cast<std::int32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            NoteError(errno); // EIO: the device has gone away
            return got > 0 ? got : -1;
        }
        break;
    }
    if (got > 0)
        return got;
    // An empty queue and a hung-up device both read as no bytes; a poll that does not wait
    // tells them apart.
    pollfd device{FFd, 0, 0};
    if (poll(&device, 1, 0) == 0)
        return 0;
    if (device.revents & (POLLHUP | POLLERR | POLLNVAL))
        FGone = true;
    return -1;
}

void PosixSerialDevice::SetEventMask(std::uint32_t mask) {
    FEventMask = mask;
    Use use(*this);
    if (!use)
        return;
    if (FHasModemLines && ioctl(FFd, TIOCMGET, &FLastModem) != 0)
        FHasModemLines = false;
    if (FHasCounters && ioctl(FFd, TIOCGICOUNT, &FLastCounts) != 0)
        FHasCounters = false;
}

// Watcher thread: the modem-line and error-counter changes since the last sample.
std::uint32_t PosixSerialDevice::SampleLines() {
    std::uint32_t events = 0;
    int modem = 0;
    if (FHasModemLines && ioctl(FFd, TIOCMGET, &modem) == 0) {
        const int changed = modem ^ FLastModem;
        if (changed & TIOCM_CTS)
            events |= EV_CTS;
        if (changed & TIOCM_DSR)
            events |= EV_DSR;
        if (changed & TIOCM_CD)
            events |= EV_RLSD;
        if (changed & modem & TIOCM_RI)
            events |= EV_RING;
        FLastModem = modem;
    }
    serial_icounter_struct counts{};
    if (FHasCounters && ioctl(FFd, TIOCGICOUNT, &counts) == 0) {
        if (counts.brk != FLastCounts.brk)
            events |= EV_BREAK;
        if (counts.frame != FLastCounts.frame || counts.overrun != FLastCounts.overrun ||
            counts.parity != FLastCounts.parity || counts.buf_overrun != FLastCounts.buf_overrun)
            events |= EV_ERR;
        FLastCounts = counts;
    }
    return events;
}

// Watcher thread. Blocks without a timer on a pseudo-terminal; samples the modem lines only on a
// device that has them and only when some line event is monitored.
WaitResult PosixSerialDevice::WaitEvents(std::uint32_t& mask, std::uint32_t limitMs) {
    mask = 0;
    Use use(*this);
    if (!use)
        return WaitResult::Stopped;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    constexpr std::uint32_t kSampled = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
    for (;;) {
        const std::uint32_t monitored = FEventMask;
        const bool sampling =
            FDeviceWatched && (monitored & kSampled) && (FHasModemLines || FHasCounters);
        auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        if (sampling)
            left = std::min(left, Clock::duration(kLineSamplePeriod));
        const int timeoutMs = static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
        epoll_event events[kEventWaitFds];
        const int n = epoll_wait(FEpollFd, events, kEventWaitFds, timeoutMs);
        if (n < 0 && errno != EINTR)
            return WaitResult::Events; // reported with an empty mask, like a failed wait
        std::uint32_t happened = 0;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == FCancelFd || fd == FStopFd)
                return WaitResult::Stopped;
            if (fd == FTxDoneFd) {
                Drain(FTxDoneFd);
                int queued = 0;
                if (ioctl(FFd, TIOCOUTQ, &queued) != 0 || queued == 0)
                    happened |= EV_TXEMPTY;
            } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                // The device is gone: report it once, then stop watching it so the wait does
                // not spin on a hang-up that never clears.
                int waiting = 0;
                if (ioctl(FFd, FIONREAD, &waiting) == 0 && waiting > 0)
                    happened |= EV_RXCHAR;
                happened |= EV_ERR;
                epoll_ctl(FEpollFd, EPOLL_CTL_DEL, FFd, nullptr);
                FDeviceWatched = false;
                FGone = true;
            } else if (events[i].events & EPOLLIN) {
                happened |= EV_RXCHAR;
            }
        }
        if (sampling)
            happened |= SampleLines();
        happened &= monitored;
        if (happened || FGone) {
            mask = happened;
            return WaitResult::Events;
        }
        if (Clock::now() >= deadline)
            return WaitResult::TimedOut;
    }
}

bool PosixSerialDevice::ClearError(DeviceStatus& status) {
    Use use(*this);
    int waiting = 0;
    if (!use || ioctl(FFd, FIONREAD, &waiting) != 0)
        return false;
    status = DeviceStatus{};
    status.InQueue = static_cast<std::uint32_t>(std::max(waiting, 0));
    serial_icounter_struct counts{};
    std::lock_guard lock(FLock);
    if (FHasCounters && ioctl(FFd, TIOCGICOUNT, &counts) == 0) {
        if (counts.overrun != FClearedCounts.overrun ||
            counts.buf_overrun != FClearedCounts.buf_overrun)
            status.Errors |= CE_OVERRUN;
        if (counts.parity != FClearedCounts.parity)
            status.Errors |= CE_RXPARITY;
        if (counts.frame != FClearedCounts.frame)
            status.Errors |= CE_FRAME;
        if (counts.brk != FClearedCounts.brk)
            status.Errors |= CE_BREAK;
        FClearedCounts = counts;
    }
    return true;
}

bool PosixSerialDevice::GetModemStatus(std::uint32_t& status) {
    Use use(*this);
    int modem = 0;
    if (!use || ioctl(FFd, TIOCMGET, &modem) != 0)
        return false;
    status = ((modem & TIOCM_CTS) ? MS_CTS_ON : 0) | ((modem & TIOCM_DSR) ? MS_DSR_ON : 0) |
             ((modem & TIOCM_RI) ? MS_RING_ON : 0) | ((modem & TIOCM_CD) ? MS_RLSD_ON : 0);
    return true;
}

// PURGE_RXABORT needs nothing here: a read in progress is ended by Cancel, which the component
// issues before the watcher that purges comes to its end.
void PosixSerialDevice::Purge(std::uint32_t flags) {
    Use use(*this);
    if (use && (flags & PURGE_RXCLEAR))
        tcflush(FFd, TCIFLUSH);
}

void PosixSerialDevice::Close() {
    int fds[5];
    {
        std::unique_lock lock(FLock);
        if (FFd < 0 || FClosing)
            return;
        FClosing = true;
        Signal(FCancelFd);
        Signal(FStopFd);
        FIdle.wait(lock, [this] { return FUsers == 0; });
        // A terminal used as a port (identify --port /dev/tty) is left as it was found.
        tcsetattr(FFd, TCSANOW, &FSavedTio);
        ioctl(FFd, TIOCNXCL);
        fds[0] = FFd;
        fds[1] = FCancelFd;
        fds[2] = FStopFd;
        fds[3] = FTxDoneFd;
        fds[4] = FEpollFd;
        FFd = FCancelFd = FStopFd = FTxDoneFd = FEpollFd = -1;
    }
    for (int fd : fds)
        ::close(fd);
    FLockFile.Release();
}

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

} // namespace serial
