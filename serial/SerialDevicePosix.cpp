// The serial device over POSIX termios (Linux). Every blocking wait polls the device together with
// an eventfd that cancels it, so that no thread is ever left blocked on a descriptor that another
// thread wants to close; Close first cancels, then waits until nobody is inside an operation.
// The event wait takes the bytes that wake it into a queue of the device's own, so that a byte
// costs one wait and one read, and the status and the read that follow cost no system call.
#include "serial/DeviceUse.h"
#include "serial/LineStatePosix.h"
#include "serial/PortHoldersPosix.h"
#include "serial/SerialDevice.h"

#include <algorithm>
#include <array>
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
using std::chrono::milliseconds;

// Bytes still queued after the wait for their own wire time are held back by flow control; the
// queue is looked at again no sooner than this, so that a held line is no busy loop.
constexpr milliseconds kHeldQueueRecheck{20};
// How often the modem lines and line-error counters are sampled on a device that has them;
// the kernel offers no wait on them that can be cancelled.
constexpr milliseconds kLineSamplePeriod{100};
// The line-state bits a pseudo-terminal does not keep: it always reads back CS8 and no parity.
constexpr tcflag_t kPtyDroppedBits = CSIZE | PARENB;
// Descriptors in the event wait: the device, the cancel signal, completed writes.
constexpr int kEventWaitFds = 3;
// The bytes the event wait takes in at once: the kernel's own input queue holds 4096.
constexpr std::size_t kInputQueue = 4096;
// The events sampled from the modem lines and error counters rather than waited for.
constexpr std::uint32_t kSampledEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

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

OpenFailure Failure(int err, const std::string& path = std::string()) {
    return OpenFailure{DescribeError(err, path), err == ENOENT};
}

OpenFailure Held(const PortHolder& holder) {
    return OpenFailure{DescribeHolder(holder), false};
}

// A device another program holds with TIOCEXCL or flock: that program, named where it can be.
OpenFailure Busy(const struct stat& device) {
    if (const auto holder = FindPortHolder(device))
        return Held(*holder);
    return Failure(EBUSY);
}

// A descriptor of the device, held exclusively: TIOCEXCL, flock and the lock file taken, no other
// program with it open. The line is left untouched until then.
struct ExclusiveOpen {
    int Fd = -1;
    termios Tio{}; // the line's settings as found
    struct stat Device {};
};

std::optional<OpenFailure> OpenExclusive(const std::string& name, PortLockFile& lockFile,
                                         ExclusiveOpen& opened) {
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat device {};
        if (err == EBUSY && stat(name.c_str(), &device) == 0)
            return Busy(device); // another program's TIOCEXCL
        return Failure(err, name);
    }
    bool exclusive = false;
    auto giveUp = [&](int err) {
        if (exclusive)
            ioctl(fd, TIOCNXCL);
        lockFile.Release();
        ::close(fd);
        return err;
    };
    if (tcgetattr(fd, &opened.Tio) != 0 || fstat(fd, &opened.Device) != 0)
        return Failure(giveUp(errno));
    // TIOCEXCL does not stop root, so the lock is what keeps a second opener out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = giveUp(errno);
        return err == EWOULDBLOCK ? Busy(opened.Device) : Failure(err);
    }
    if (ioctl(fd, TIOCEXCL) != 0)
        return Failure(giveUp(errno));
    exclusive = true;
    // Programs that take neither lock (a terminal program, a modem manager probing a new adapter)
    // show only among the open descriptors or in a lock file.
    if (const auto holder = FindPortHolder(opened.Device)) {
        giveUp(0);
        return Held(*holder);
    }
    PortHolder locker;
    if (!lockFile.Take(name, locker)) {
        giveUp(0);
        return Held(locker);
    }
    opened.Fd = fd;
    return std::nullopt;
}

// The signals of one opening and the wait over them and the device.
struct WaitSet {
    int CancelFd = -1; // ends transfers and the event wait
    int TxDoneFd = -1; // counts writes whose bytes have left
    int EpollFd = -1;

    // Edge-triggered on the device: each arrival of bytes is one event, so bytes that a handler
    // leaves unread do not wake the watcher again and again. Edge-triggered on completed writes
    // too: each write is an edge, and the count need never be read back.
    bool Make(int deviceFd) {
        CancelFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        TxDoneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        EpollFd = epoll_create1(EPOLL_CLOEXEC);
        bool ready = CancelFd >= 0 && TxDoneFd >= 0 && EpollFd >= 0;
        const std::pair<int, std::uint32_t> watched[] = {
            {deviceFd, EPOLLIN | EPOLLET}, {CancelFd, EPOLLIN}, {TxDoneFd, EPOLLIN | EPOLLET}};
        for (const auto& [fd, events] : watched) {
            epoll_event ev{};
            ev.events = events;
            ev.data.fd = fd;
            ready = ready && epoll_ctl(EpollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
        }
        return ready;
    }
    void Close() {
        for (int fd : {CancelFd, TxDoneFd, EpollFd})
            if (fd >= 0)
                ::close(fd);
        CancelFd = TxDoneFd = EpollFd = -1;
    }
};

// What the watcher compares line samples with.
struct LineSample {
    int Modem = 0;
    serial_icounter_struct Counts{};
};

class PosixSerialDevice final : public SerialDevice {
  public:
    ~PosixSerialDevice() override { Close(); }

    std::optional<OpenFailure> Open(const std::string& name, std::int32_t inputQueue,
                                    std::int32_t outputQueue) override;
    void Close() override;
    void Cancel() override;
    bool Gone() const override { return FGone; }

    bool GetLineState(LineState& state) override;
    bool SetLineState(const LineState& state) override;
    bool SetDTR(bool value) override;

    std::int32_t Write(const void* buffer, std::int32_t count, const LineState& wire,
                       std::uint32_t limitMs) override;
    std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                      std::uint32_t limitMs) override;
    std::int32_t ReadQueued(void* buffer, std::int32_t count) override;

    WaitResult WaitEvents(std::uint32_t monitored, std::uint32_t& happened, std::uint32_t limitMs,
                          const PieceSource& piece) override;
    bool ReadStatus(DeviceStatus& status, bool cts) override;
    bool ReadModemLines(ModemLines& lines) override;

  private:
    enum class Await { Ready, TimedOut, Cancelled, HungUp };

    // The errors of a device that is no longer there: a hung-up terminal, a removed adapter.
    void NoteError(int error) {
        if (error == EIO || error == ENXIO || error == ENODEV)
            FGone = true;
    }

    // Marks a thread as inside an operation on the device, so that Close waits for it.
    using Use = DeviceUse<PosixSerialDevice>;
    friend Use;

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

    Await AwaitDevice(short events, Clock::time_point until);
    bool PauseUntil(Clock::time_point until); // false when cancelled or hung up
    // Reads what the kernel holds: -1 on a hang-up or failure, else the count (0: nothing).
    std::int32_t ReadDevice(std::uint8_t* bytes, std::int32_t count);
    std::int32_t TakeQueued(std::uint8_t* bytes, std::int32_t count);
    std::int32_t FillQueue();    // watcher thread: the count of bytes that came
    std::uint32_t SampleLines(); // watcher thread

    mutable std::mutex FLock;
    std::condition_variable FIdle;
    int FUsers = 0;
    bool FClosing = false;

    int FFd = -1;
    WaitSet FWait;
    PortLockFile FLockFile; // taken by Open, released by Close
    termios FSavedTio{};    // the line's settings found by Open, put back by Close
    bool FHasModemLines = false;
    bool FHasCounters = false;
    bool FIsPty = false;
    tcflag_t FPtyKeptBits = CS8;    // under FLock
    std::atomic<bool> FGone{false}; // see Gone
    std::atomic<int> FWritesUnderWay{0};

    // Bytes the event wait has taken in and nobody has read yet; under FLock.
    std::array<std::uint8_t, kInputQueue> FQueue{};
    std::size_t FQueueHead = 0;
    std::size_t FQueueCount = 0;

    // Watcher thread only.
    bool FDeviceWatched = true;
    LineSample FLastSample;

    serial_icounter_struct FClearedCounts{}; // under FLock
};

std::optional<OpenFailure> PosixSerialDevice::Open(const std::string& name, std::int32_t,
                                                   std::int32_t) {
    // termios has no queue sizes to recommend; the kernel's buffers are larger anyway.
    if (FFd >= 0)
        return Failure(EBUSY);
    ExclusiveOpen opened;
    if (auto failure = OpenExclusive(name, FLockFile, opened))
        return failure;
    const int fd = opened.Fd;
    termios raw = opened.Tio;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    WaitSet wait;
    if (tcsetattr(fd, TCSANOW, &raw) != 0 || !wait.Make(fd)) {
        const int err = errno;
        wait.Close();
        ioctl(fd, TIOCNXCL);
        FLockFile.Release();
        ::close(fd);
        return Failure(err);
    }
    LineSample sample;
    std::lock_guard lock(FLock);
    FSavedTio = opened.Tio;
    FIsPty = PtyIndex(opened.Device.st_rdev).has_value();
    FPtyKeptBits = raw.c_cflag & kPtyDroppedBits;
    FHasModemLines = ioctl(fd, TIOCMGET, &sample.Modem) == 0;
    FHasCounters = ioctl(fd, TIOCGICOUNT, &sample.Counts) == 0;
    FLastSample = sample;
    FClearedCounts = sample.Counts;
    FFd = fd;
    FWait = wait;
    FClosing = false;
    return std::nullopt;
}

void PosixSerialDevice::Cancel() {
    std::lock_guard lock(FLock);
    if (FWait.CancelFd >= 0)
        Signal(FWait.CancelFd);
}

// A pseudo-terminal has no wire and drops the data size and parity bits; it answers with the
// ones last set, so that the next read-modify-write keeps them.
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

PosixSerialDevice::Await PosixSerialDevice::AwaitDevice(short events, Clock::time_point until) {
    for (;;) {
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return Await::TimedOut;
        pollfd fds[2] = {{FFd, events, 0}, {FWait.CancelFd, POLLIN, 0}};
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
        pollfd fds[2] = {{FWait.CancelFd, POLLIN, 0}, {FFd, 0, 0}};
        const timespec timeout = ToTimespec(left);
        const int n = ppoll(fds, 2, &timeout, nullptr);
        if (n < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            FGone = true;
        if (n > 0)
            return false; // the cancel signal, or the device's hang-up or error
    }
}

// Any thread. Returns once the bytes have left the device and no sooner than their wire time,
// so that a pseudo-terminal keeps the timing of a real line.
std::int32_t PosixSerialDevice::Write(const void* buffer, std::int32_t count, const LineState& wire,
                                      std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    struct UnderWay {
        std::atomic<int>& writes;
        explicit UnderWay(std::atomic<int>& w) : writes(w) { ++writes; }
        ~UnderWay() { --writes; }
    } underWay(FWritesUnderWay);
    const auto start = Clock::now();
    const auto deadline = start + milliseconds(limitMs);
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
    Clock::time_point until = start + wire.WireTime(count);
    for (bool held = false;; held = true) {
        if (!PauseUntil(std::min(until, deadline)) || until > deadline)
            return -1;
        int queued = 0;
        if (ioctl(FFd, TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (Clock::now() >= deadline)
            return -1;
        const Clock::duration need = wire.WireTime(queued);
        until = Clock::now() + (held ? std::max(need, Clock::duration(kHeldQueueRecheck)) : need);
    }
    Signal(FWait.TxDoneFd);
    return sent;
}

// Any thread, under Use: at most count of the bytes the event wait took in.
std::int32_t PosixSerialDevice::TakeQueued(std::uint8_t* bytes, std::int32_t count) {
    std::lock_guard lock(FLock);
    const std::size_t n = std::min(FQueueCount, static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = FQueue[(FQueueHead + i) % kInputQueue];
    FQueueHead = (FQueueHead + n) % kInputQueue;
    FQueueCount -= n;
    return static_cast<std::int32_t>(n);
}

// Any thread, under Use. With VMIN 0 and VTIME 0 an empty queue reads as 0 bytes or EAGAIN.
std::int32_t PosixSerialDevice::ReadDevice(std::uint8_t* bytes, std::int32_t count) {
    for (;;) {
        const ssize_t n = ::read(FFd, bytes, static_cast<std::size_t>(count));
        if (n >= 0)
            return static_cast<std::int32_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        NoteError(errno); // EIO: the device has gone away
        return -1;
    }
}

// Any thread. Ends when count bytes have come, or at the read interval once a byte has come.
std::int32_t PosixSerialDevice::Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                                     std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    const milliseconds interval(intervalMs);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t got = TakeQueued(bytes, count);
    Clock::time_point lastByte = Clock::now();
    while (got < count) {
        const std::int32_t n = ReadDevice(bytes + got, count - got);
        if (n < 0)
            return -1;
        if (n > 0) {
            got += n;
            lastByte = Clock::now();
            continue;
        }
        const bool timed = got > 0 && interval.count() > 0 && lastByte + interval < deadline;
        switch (AwaitDevice(POLLIN, timed ? lastByte + interval : deadline)) {
        case Await::Ready:
            continue;
        case Await::TimedOut:
            return timed ? got : -1;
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
    std::int32_t got = TakeQueued(bytes, count);
    while (got < count) {
        const std::int32_t n = ReadDevice(bytes + got, count - got);
        if (n < 0)
            return got > 0 ? got : -1;
        if (n == 0)
            break;
        got += n;
    }
    if (got > 0)
        return got;
    if (FGone)
        return -1;
    // An empty queue and a hung-up device both read as no bytes; a poll that does not wait
    // tells them apart.
    pollfd device{FFd, 0, 0};
    if (poll(&device, 1, 0) == 0)
        return 0;
    if (device.revents & (POLLHUP | POLLERR | POLLNVAL))
        FGone = true;
    return -1;
}

// Watcher thread: takes in what the kernel holds, as far as the queue has room, and returns the
// count taken; a full queue leaves the rest to the reader and counts as one byte come.
std::int32_t PosixSerialDevice::FillQueue() {
    std::uint8_t bytes[kInputQueue];
    std::size_t room;
    {
        std::lock_guard lock(FLock);
        room = kInputQueue - FQueueCount;
    }
    if (room == 0)
        return 1;
    const std::int32_t n = ReadDevice(bytes, static_cast<std::int32_t>(room));
    if (n <= 0)
        return 0;
    std::lock_guard lock(FLock);
    for (std::int32_t i = 0; i < n; ++i)
        FQueue[(FQueueHead + FQueueCount + static_cast<std::size_t>(i)) % kInputQueue] = bytes[i];
    FQueueCount += static_cast<std::size_t>(n);
    return n;
}

// Watcher thread: the modem-line and error-counter changes since the last sample.
std::uint32_t PosixSerialDevice::SampleLines() {
    std::uint32_t events = 0;
    int modem = 0;
    if (FHasModemLines && ioctl(FFd, TIOCMGET, &modem) == 0) {
        const int changed = modem ^ FLastSample.Modem;
        if (changed & TIOCM_CTS)
            events |= EV_CTS;
        if (changed & TIOCM_DSR)
            events |= EV_DSR;
        if (changed & TIOCM_CD)
            events |= EV_RLSD;
        if (changed & modem & TIOCM_RI)
            events |= EV_RING;
        FLastSample.Modem = modem;
    }
    serial_icounter_struct counts{};
    if (FHasCounters && ioctl(FFd, TIOCGICOUNT, &counts) == 0) {
        const serial_icounter_struct& last = FLastSample.Counts;
        // A line that went off and on again between two samples shows only in its count.
        if (counts.cts != last.cts)
            events |= EV_CTS;
        if (counts.dsr != last.dsr)
            events |= EV_DSR;
        if (counts.dcd != last.dcd)
            events |= EV_RLSD;
        if (counts.brk != last.brk)
            events |= EV_BREAK;
        if (counts.frame != last.frame || counts.overrun != last.overrun ||
            counts.parity != last.parity || counts.buf_overrun != last.buf_overrun)
            events |= EV_ERR;
        FLastSample.Counts = counts;
    }
    return events;
}

// Watcher thread. Blocks without a timer on a pseudo-terminal; samples the modem lines only on a
// device that has them and only when some line event is monitored. Bytes that begin a piece are
// taken in at once; the wait then asks for the piece expected now, pauses for its rest and looks
// once more, without blocking, before it reports, so that the bytes that came meanwhile are taken
// in one read.
WaitResult PosixSerialDevice::WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                         std::uint32_t limitMs, const PieceSource& piece) {
    happened = 0;
    Use use(*this);
    if (!use)
        return WaitResult::Stopped;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    const bool sampling = (monitored & kSampledEvents) && (FHasModemLines || FHasCounters);
    std::uint32_t seen = 0;
    std::int32_t taken = 0; // bytes this wait has taken in
    bool pieceWaited = false;
    for (;;) {
        auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
        if (sampling && FDeviceWatched)
            left = std::min(left, Clock::duration(kLineSamplePeriod));
        if (pieceWaited)
            left = Clock::duration::zero();
        const int timeoutMs = static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
        epoll_event events[kEventWaitFds];
        const int n = epoll_wait(FWait.EpollFd, events, kEventWaitFds, timeoutMs);
        if (n < 0 && errno != EINTR)
            return WaitResult::Events; // reported with an empty mask, like a failed wait
        bool hungUp = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == FWait.CancelFd)
                return WaitResult::Stopped;
            if (fd == FWait.TxDoneFd) {
                // The writer found its queue empty; another write under way may have filled it.
                int queued = 0;
                if (FWritesUnderWay == 0 || ioctl(FFd, TIOCOUTQ, &queued) != 0 || queued == 0)
                    seen |= EV_TXEMPTY;
            } else if (events[i].events & (EPOLLHUP | EPOLLERR)) {
                // Reported once, then the device is no longer watched, so that the wait does not
                // spin on a hang-up that never clears.
                if (FillQueue() > 0)
                    seen |= EV_RXCHAR;
                seen |= EV_ERR;
                epoll_ctl(FWait.EpollFd, EPOLL_CTL_DEL, FFd, nullptr);
                FDeviceWatched = false;
                FGone = true;
                hungUp = true;
            } else if (events[i].events & EPOLLIN) {
                const std::int32_t got = FillQueue();
                taken += got;
                if (got > 0)
                    seen |= EV_RXCHAR;
            }
        }
        if (sampling && FDeviceWatched)
            seen |= SampleLines();
        happened = seen & monitored;
        if (hungUp)
            return WaitResult::Gone;
        const auto rest = (happened & EV_RXCHAR) && !pieceWaited && piece
                              ? piece().RestTime(taken)
                              : std::chrono::microseconds::zero();
        if (rest > rest.zero()) {
            // A cancel or a hang-up during the pause is seen by the look that follows it.
            pieceWaited = true;
            PauseUntil(std::min(Clock::now() + rest, deadline));
            continue;
        }
        if (happened)
            return WaitResult::Events;
        if (Clock::now() >= deadline)
            return WaitResult::TimedOut;
    }
}

// The count of bytes waiting comes from the device's own queue; the errors from the line
// counters, on a device that keeps them.
bool PosixSerialDevice::ReadStatus(DeviceStatus& status, bool cts) {
    Use use(*this);
    if (!use || FGone)
        return false;
    status = DeviceStatus{};
    std::lock_guard lock(FLock);
    status.InQueue = static_cast<std::uint32_t>(FQueueCount);
    // Only a full queue leaves bytes with the kernel; the others are reported by the next wait.
    int waiting = 0;
    if (FQueueCount == kInputQueue && ioctl(FFd, FIONREAD, &waiting) == 0)
        status.InQueue += static_cast<std::uint32_t>(std::max(waiting, 0));
    serial_icounter_struct counts{};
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
    int modem = 0;
    if (cts && FHasModemLines && ioctl(FFd, TIOCMGET, &modem) == 0)
        status.CtsOn = (modem & TIOCM_CTS) != 0;
    return true;
}

// The levels from the modem bits; the changes from the line counters, on a device that keeps
// them.
bool PosixSerialDevice::ReadModemLines(ModemLines& lines) {
    Use use(*this);
    int modem = 0;
    if (!use || FGone || !FHasModemLines || ioctl(FFd, TIOCMGET, &modem) != 0)
        return false;
    lines = ModemLines{};
    lines.Cts = (modem & TIOCM_CTS) != 0;
    lines.Dsr = (modem & TIOCM_DSR) != 0;
    lines.Dcd = (modem & TIOCM_CD) != 0;
    serial_icounter_struct counts{};
    if (FHasCounters && ioctl(FFd, TIOCGICOUNT, &counts) == 0) {
        lines.Counted = true;
        lines.CtsChanges = static_cast<std::uint32_t>(counts.cts);
        lines.DsrChanges = static_cast<std::uint32_t>(counts.dsr);
        lines.DcdChanges = static_cast<std::uint32_t>(counts.dcd);
    }
    return true;
}

void PosixSerialDevice::Close() {
    int fd;
    WaitSet wait;
    {
        std::unique_lock lock(FLock);
        if (FFd < 0 || FClosing)
            return;
        FClosing = true;
        Signal(FWait.CancelFd);
        FIdle.wait(lock, [this] { return FUsers == 0; });
        // Bytes received and not read belong to this opening only.
        tcflush(FFd, TCIFLUSH);
        FQueueCount = 0;
        // A terminal used as a port (identify --port /dev/tty) is left as it was found.
        tcsetattr(FFd, TCSANOW, &FSavedTio);
        ioctl(FFd, TIOCNXCL);
        fd = FFd;
        wait = FWait;
        FFd = -1;
        FWait = WaitSet{};
    }
    wait.Close();
    ::close(fd);
    FLockFile.Release();
}

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice() {
    return std::make_unique<PosixSerialDevice>();
}

void SetOpenWarnings(std::function<void(const std::string&)> warn) {
    PortLockFile::OnWarning = std::move(warn);
}

} // namespace serial
