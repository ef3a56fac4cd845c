// The serial device over Win32 overlapped I/O. One receiver thread per opening takes every byte
// the port receives: a 1-byte read that waits together with a stop event, then ClearCommError and
// a read of the bytes queued behind it. Reads, the queued-byte take and the event wait serve from
// what it collected. WaitCommEvent is not used: on some drivers (and under Wine) it returns at
// once again and again, and the watcher would spin.
#include "serial/SerialDevice.h"
#include "serial/Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace serial {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// How often the modem lines are sampled on a port that has them, when a line event is watched.
constexpr milliseconds kLineSamplePeriod{100};
// The most the receiver takes in one read behind the first byte.
constexpr DWORD kReceiveChunk = 4096;

// An event object that closes with its owner.
class Event {
  public:
    Event() : FHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (FHandle)
            CloseHandle(FHandle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return FHandle; }

  private:
    HANDLE FHandle;
};

class Win32SerialDevice final : public SerialDevice {
  public:
    ~Win32SerialDevice() override { Close(); }

    bool Open(const std::string& name) override;
    std::string LastError() const override {
        std::lock_guard lock(FLock);
        return FLastError;
    }
    bool NameNotFound() const override {
        std::lock_guard lock(FLock);
        return FNotFound;
    }
    void SetQueueSizes(std::int32_t input, std::int32_t output) override;
    void SetReadInterval(std::uint32_t ms) override { FReadInterval = ms; }

    bool GetLineState(LineState& state) override;
    bool SetLineState(const LineState& state) override;
    bool SetDTR(bool value) override;

    std::int32_t Write(const void* buffer, std::int32_t count, std::uint32_t limitMs) override;
    std::int32_t Read(void* buffer, std::int32_t count, std::uint32_t limitMs) override;
    std::int32_t ReadQueued(void* buffer, std::int32_t count) override;
    void Cancel() override;

    void SetEventMask(std::uint32_t mask) override { FEventMask = mask; }
    WaitResult WaitEvents(std::uint32_t& mask, std::uint32_t limitMs) override;
    void StopEventWait() override;

    bool ClearError(DeviceStatus& status) override;
    bool GetModemStatus(std::uint32_t& status) override;
    void Purge(std::uint32_t flags) override;
    void Close() override;

  private:
    // Marks a thread as inside an operation on the port, so that Close waits for it.
    class Use {
      public:
        explicit Use(Win32SerialDevice& device) : FDevice(device), FEntered(device.Enter()) {}
        ~Use() {
            if (FEntered)
                FDevice.Leave();
        }
        explicit operator bool() const { return FEntered; }

      private:
        Win32SerialDevice& FDevice;
        bool FEntered;
    };

    bool Enter() {
        std::lock_guard lock(FLock);
        if (FHandle == INVALID_HANDLE_VALUE || FClosing)
            return false;
        ++FUsers;
        return true;
    }
    void Leave() {
        std::lock_guard lock(FLock);
        if (--FUsers == 0)
            FChanged.notify_all();
    }
    bool Fail(DWORD code) {
        std::lock_guard lock(FLock);
        FLastError = DescribeOpenError(code);
        FNotFound = IsMissingName(code);
        return false;
    }

    void Receive(); // receiver thread
    void Deliver(const std::uint8_t* bytes, DWORD count, DWORD errors);
    void HangUp(DWORD code); // receiver thread
    // Waits for an overlapped transfer; false (the transfer stopped) on cancel or at until.
    bool Finish(OVERLAPPED& overlapped, DWORD& moved, Clock::time_point until);
    Clock::duration WireTime(std::int32_t count);

    mutable std::mutex FLock;
    std::condition_variable FChanged; // bytes came, a write ended, a stop, a hang-up, users left
    int FUsers = 0;
    bool FClosing = false;
    std::string FLastError;
    bool FNotFound = false;

    HANDLE FHandle = INVALID_HANDLE_VALUE;
    Event FCancel;      // ends transfers and the event wait; set by Cancel and Close
    Event FStopReceive; // ends the receiver's wait; set by Close
    std::thread FReceiver;
    bool FHasModemLines = false;
    std::atomic<std::uint32_t> FReadInterval{0};
    std::atomic<std::uint32_t> FEventMask{0};

    // Under FLock: what the receiver collected, and what the event wait has yet to report.
    std::deque<std::uint8_t> FReceived;
    Clock::time_point FLastArrival;
    bool FCancelled = false;
    bool FStopped = false;
    bool FArrived = false; // bytes came since the last event wait looked
    bool FTxDone = false;  // a write ended since the last event wait looked
    bool FHungUp = false;
    bool FHangUpReported = false;
    std::uint32_t FErrors = 0;    // CE_ bits since the last ClearError
    std::uint32_t FNewErrors = 0; // CE_ bits the event wait has not reported
    DWORD FLastModem = 0;         // event wait only
};

bool Win32SerialDevice::Open(const std::string& name) {
    if (FHandle != INVALID_HANDLE_VALUE)
        return Fail(ERROR_BUSY);
    // Share mode 0: Windows refuses a second opening of the port, by this program or another.
    const HANDLE handle = CreateFileW(PortPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Fail(GetLastError());
    auto giveUp = [&] {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return Fail(code);
    };
    // Raw bytes, no flow control, DTR and RTS on; the line settings follow through SetLineState.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb))
        return giveUp();
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    // All timeouts zero: a read waits until its count has come, which the receiver's 1-byte
    // read needs; every bound is the program's own.
    COMMTIMEOUTS timeouts{};
    if (!SetCommState(handle, &dcb) || !SetCommTimeouts(handle, &timeouts) ||
        !PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR))
        return giveUp();
    // A port without modem lines (a virtual one, a pseudo-terminal under Wine) fails here with
    // ERROR_INVALID_PARAMETER or the like; it opens all the same.
    DWORD modem = 0;
    const bool hasModemLines = GetCommModemStatus(handle, &modem) != 0;
    {
        std::lock_guard lock(FLock);
        ResetEvent(FCancel.Get());
        ResetEvent(FStopReceive.Get());
        FHandle = handle;
        FHasModemLines = hasModemLines;
        FLastModem = modem;
        FClosing = false;
        FLastError.clear();
        FNotFound = false;
        FReceived.clear();
        FCancelled = FStopped = FArrived = FTxDone = FHungUp = FHangUpReported = false;
        FErrors = FNewErrors = 0;
    }
    FReceiver = std::thread([this] { Receive(); });
    return true;
}

void Win32SerialDevice::SetQueueSizes(std::int32_t input, std::int32_t output) {
    Use use(*this);
    if (use && input > 0 && output > 0)
        SetupComm(FHandle, static_cast<DWORD>(input), static_cast<DWORD>(output));
}

bool Win32SerialDevice::GetLineState(LineState& state) {
    Use use(*this);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!use || !GetCommState(FHandle, &dcb))
        return false;
    state.BaudRate = dcb.BaudRate;
    state.Parity = dcb.Parity;
    state.StopBits = dcb.StopBits;
    state.ByteSize = dcb.ByteSize;
    return true;
}

bool Win32SerialDevice::SetLineState(const LineState& state) {
    Use use(*this);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!use || !GetCommState(FHandle, &dcb))
        return false;
    dcb.BaudRate = state.BaudRate;
    dcb.Parity = state.Parity;
    dcb.fParity = state.Parity != NOPARITY;
    dcb.StopBits = state.StopBits;
    dcb.ByteSize = state.ByteSize;
    return SetCommState(FHandle, &dcb) != 0;
}

// Fails on a port without modem lines; nothing else depends on it.
bool Win32SerialDevice::SetDTR(bool value) {
    Use use(*this);
    return use && EscapeCommFunction(FHandle, value ? SETDTR : CLRDTR) != 0;
}

// The time the bytes take on the wire at the current line settings: start bit, data bits,
// parity bit and stop bits, counted in half bits for the one and a half stop bits.
Clock::duration Win32SerialDevice::WireTime(std::int32_t count) {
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

bool Win32SerialDevice::Finish(OVERLAPPED& overlapped, DWORD& moved, Clock::time_point until) {
    const HANDLE waits[2] = {overlapped.hEvent, FCancel.Get()};
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
    const DWORD waited =
        WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(std::max<long long>(left, 0)));
    if (waited != WAIT_OBJECT_0)
        CancelIoEx(FHandle, &overlapped);
    // Waited for in every case: the transfer's buffer and OVERLAPPED live on the caller's stack.
    const BOOL done = GetOverlappedResult(FHandle, &overlapped, &moved, TRUE);
    return waited == WAIT_OBJECT_0 && done;
}

// Any thread. Returns once the driver has taken the bytes and no sooner than their wire time:
// a driver (and Wine) may complete a write as soon as the bytes are queued.
std::int32_t Win32SerialDevice::Write(const void* buffer, std::int32_t count,
                                      std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto start = Clock::now();
    const auto deadline = start + milliseconds(limitMs);
    const auto wireEnd = start + WireTime(count);
    if (wireEnd > deadline)
        return -1;
    Event done;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.Get();
    DWORD moved = 0;
    if (!WriteFile(FHandle, buffer, static_cast<DWORD>(count), nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        return -1;
    if (!Finish(overlapped, moved, deadline) || moved != static_cast<DWORD>(count))
        return -1;
    const auto left = std::chrono::ceil<milliseconds>(wireEnd - Clock::now()).count();
    if (left > 0 && WaitForSingleObject(FCancel.Get(), static_cast<DWORD>(left)) != WAIT_TIMEOUT)
        return -1;
    std::lock_guard lock(FLock);
    if (FHungUp)
        return -1;
    FTxDone = true;
    FChanged.notify_all();
    return count;
}

// Any thread. Ends when count bytes have come, or at the read interval once a byte has come.
std::int32_t Win32SerialDevice::Read(void* buffer, std::int32_t count, std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    const milliseconds interval(FReadInterval.load());
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::int32_t got = 0;
    std::unique_lock lock(FLock);
    while (got < count) {
        while (got < count && !FReceived.empty()) {
            bytes[got++] = FReceived.front();
            FReceived.pop_front();
        }
        if (got == count)
            break;
        if (FCancelled || FHungUp)
            return -1;
        const bool timed = got > 0 && interval.count() > 0 && FLastArrival + interval < deadline;
        const auto until = timed ? FLastArrival + interval : deadline;
        if (FChanged.wait_until(lock, until) == std::cv_status::timeout && FReceived.empty() &&
            Clock::now() >= until)
            return timed ? got : -1;
    }
    return got;
}

// Any thread, the main thread included: never waits.
std::int32_t Win32SerialDevice::ReadQueued(void* buffer, std::int32_t count) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    std::lock_guard lock(FLock);
    if (FReceived.empty())
        return FHungUp || FCancelled ? -1 : 0;
    const auto taken = std::min<std::size_t>(FReceived.size(), static_cast<std::size_t>(count));
    std::copy_n(FReceived.begin(), taken, static_cast<std::uint8_t*>(buffer));
    FReceived.erase(FReceived.begin(), FReceived.begin() + static_cast<std::ptrdiff_t>(taken));
    return static_cast<std::int32_t>(taken);
}

void Win32SerialDevice::Cancel() {
    std::lock_guard lock(FLock);
    FCancelled = true;
    SetEvent(FCancel.Get());
    FChanged.notify_all();
}

void Win32SerialDevice::StopEventWait() {
    std::lock_guard lock(FLock);
    FStopped = true;
    FChanged.notify_all();
}

// Watcher thread. Blocks without a timer unless modem-line changes are watched on a port that
// has modem lines.
WaitResult Win32SerialDevice::WaitEvents(std::uint32_t& mask, std::uint32_t limitMs) {
    mask = 0;
    Use use(*this);
    if (!use)
        return WaitResult::Stopped;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    constexpr std::uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
    std::unique_lock lock(FLock);
    for (;;) {
        if (FStopped || FCancelled)
            return WaitResult::Stopped;
        const std::uint32_t monitored = FEventMask;
        std::uint32_t happened = 0;
        if (FArrived)
            happened |= EV_RXCHAR;
        if (FTxDone)
            happened |= EV_TXEMPTY;
        if (FNewErrors & CE_BREAK)
            happened |= EV_BREAK;
        if (FNewErrors & ~static_cast<std::uint32_t>(CE_BREAK))
            happened |= EV_ERR;
        // The port is gone: reported once, like the POSIX device's hang-up.
        if (FHungUp && !FHangUpReported) {
            FHangUpReported = true;
            happened |= EV_ERR | (FReceived.empty() ? 0 : EV_RXCHAR);
        }
        const bool sampling = FHasModemLines && !FHungUp && (monitored & kModemEvents);
        if (sampling) {
            lock.unlock();
            DWORD modem = 0;
            const bool read = GetCommModemStatus(FHandle, &modem) != 0;
            lock.lock();
            if (read) {
                const DWORD changed = modem ^ FLastModem;
                if (changed & MS_CTS_ON)
                    happened |= EV_CTS;
                if (changed & MS_DSR_ON)
                    happened |= EV_DSR;
                if (changed & MS_RLSD_ON)
                    happened |= EV_RLSD;
                if (changed & modem & MS_RING_ON)
                    happened |= EV_RING;
                FLastModem = modem;
            }
        }
        FArrived = FTxDone = false;
        FNewErrors = 0;
        happened &= monitored;
        if (happened) {
            mask = happened;
            return WaitResult::Events;
        }
        auto until = deadline;
        if (sampling)
            until = std::min(until, Clock::now() + kLineSamplePeriod);
        if (Clock::now() >= deadline)
            return WaitResult::TimedOut;
        FChanged.wait_until(lock, until);
    }
}

bool Win32SerialDevice::ClearError(DeviceStatus& status) {
    Use use(*this);
    if (!use)
        return false;
    std::lock_guard lock(FLock);
    status = DeviceStatus{};
    status.Errors = FErrors;
    status.InQueue = static_cast<std::uint32_t>(FReceived.size());
    FErrors = 0;
    return true;
}

bool Win32SerialDevice::GetModemStatus(std::uint32_t& status) {
    Use use(*this);
    DWORD modem = 0;
    if (!use || !GetCommModemStatus(FHandle, &modem))
        return false;
    status = modem & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return true;
}

// PURGE_RXABORT needs nothing here: the receiver's read is the only one on the port, and Close
// ends it.
void Win32SerialDevice::Purge(std::uint32_t flags) {
    Use use(*this);
    if (!use || !(flags & PURGE_RXCLEAR))
        return;
    PurgeComm(FHandle, PURGE_RXCLEAR);
    std::lock_guard lock(FLock);
    FReceived.clear();
}

void Win32SerialDevice::Deliver(const std::uint8_t* bytes, DWORD count, DWORD errors) {
    std::lock_guard lock(FLock);
    FReceived.insert(FReceived.end(), bytes, bytes + count);
    if (count > 0) {
        FLastArrival = Clock::now();
        FArrived = true;
    }
    const std::uint32_t kept = errors & (CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
    FErrors |= kept;
    FNewErrors |= kept;
    FChanged.notify_all();
}

void Win32SerialDevice::HangUp(DWORD code) {
    if (WaitForSingleObject(FStopReceive.Get(), 0) == WAIT_OBJECT_0)
        return; // Close ended the read
    std::lock_guard lock(FLock);
    FHungUp = true;
    FLastError = DescribeOpenError(code);
    FChanged.notify_all();
}

// Receiver thread: runs from Open until Close sets FStopReceive. A failure other than the stop
// is the port going away (an adapter unplugged); transfers then fail as on a hung-up line.
void Win32SerialDevice::Receive() {
    Event ready;
    std::vector<std::uint8_t> chunk(kReceiveChunk + 1);
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = ready.Get();
        DWORD got = 0;
        if (!ReadFile(FHandle, chunk.data(), 1, nullptr, &overlapped)) {
            const DWORD code = GetLastError();
            if (code != ERROR_IO_PENDING)
                return HangUp(code);
            const HANDLE waits[2] = {ready.Get(), FStopReceive.Get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(FHandle, &overlapped);
                GetOverlappedResult(FHandle, &overlapped, &got, TRUE);
                return Deliver(chunk.data(), got, 0);
            }
        }
        if (!GetOverlappedResult(FHandle, &overlapped, &got, TRUE))
            return HangUp(GetLastError());
        // The rest of what has come, in one read that does not wait: the bytes are queued.
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(FHandle, &errors, &status))
            status.cbInQue = 0;
        const DWORD queued = std::min(status.cbInQue, kReceiveChunk);
        DWORD more = 0;
        if (queued > 0) {
            OVERLAPPED rest{};
            rest.hEvent = ready.Get();
            if (!ReadFile(FHandle, chunk.data() + got, queued, nullptr, &rest) &&
                GetLastError() != ERROR_IO_PENDING)
                return HangUp(GetLastError());
            if (!GetOverlappedResult(FHandle, &rest, &more, TRUE))
                more = 0;
        }
        Deliver(chunk.data(), got + more, errors);
    }
}

void Win32SerialDevice::Close() {
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        std::unique_lock lock(FLock);
        if (FHandle == INVALID_HANDLE_VALUE || FClosing)
            return;
        FClosing = true;
        FCancelled = FStopped = true;
        SetEvent(FCancel.Get());
        FChanged.notify_all();
        FChanged.wait(lock, [this] { return FUsers == 0; });
        handle = FHandle;
    }
    // The receiver's read is ended and waited for before the handle closes under it.
    SetEvent(FStopReceive.Get());
    CancelIoEx(handle, nullptr);
    if (FReceiver.joinable())
        FReceiver.join();
    CloseHandle(handle);
    std::lock_guard lock(FLock);
    FHandle = INVALID_HANDLE_VALUE;
    FReceived.clear();
}

} // namespace

std::unique_ptr<SerialDevice> MakeSerialDevice() {
    return std::make_unique<Win32SerialDevice>();
}

} // namespace serial
