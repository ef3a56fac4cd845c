// The serial device over Win32 overlapped I/O. One receiver thread per opening takes every byte
// the port receives: a 1-byte read that waits together with a stop event, then ClearCommError and
// a read of the bytes queued behind it. Reads, the queued-byte take and the event wait serve from
// what it collected. WaitCommEvent is not used: on some drivers (and under Wine) it returns at
// once again and again, and the watcher would spin.
#include "serial/DeviceTextWin32.h"
#include "serial/DeviceUse.h"
#include "serial/SerialDevice.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

    std::optional<OpenFailure> Open(const std::string& name, std::int32_t inputQueue,
                                    std::int32_t outputQueue) override;
    void Close() override;
    void Cancel() override;
    bool Gone() const override {
        std::lock_guard lock(FLock);
        return FHungUp;
    }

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
    // Marks a thread as inside an operation on the device, so that Close waits for it.
    using Use = DeviceUse<Win32SerialDevice>;
    friend Use;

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
    static OpenFailure Failure(DWORD code) {
        return {DescribeOpenError(code), IsMissingName(code)};
    }

    void Receive(); // receiver thread
    void Deliver(const std::uint8_t* bytes, DWORD count, DWORD errors);
    void HangUp(); // receiver thread
    // Waits for an overlapped transfer; false (the transfer stopped) on cancel or at until.
    bool Finish(OVERLAPPED& overlapped, DWORD& moved, Clock::time_point until);

    mutable std::mutex FLock;
    std::condition_variable FChanged; // bytes came, a write ended, a stop, a hang-up, users left
    int FUsers = 0;
    bool FClosing = false;

    HANDLE FHandle = INVALID_HANDLE_VALUE;
    Event FCancel;      // ends transfers and the event wait; set by Cancel and Close
    Event FStopReceive; // ends the receiver's wait; set by Close
    std::thread FReceiver;
    bool FHasModemLines = false;

    // Under FLock: what the receiver collected, and what the event wait has yet to report.
    std::deque<std::uint8_t> FReceived;
    Clock::time_point FLastArrival;
    bool FCancelled = false;
    bool FArrived = false; // bytes came since the last event wait looked
    bool FTxDone = false;  // a write ended since the last event wait looked
    bool FHungUp = false;
    bool FHangUpReported = false;
    std::uint32_t FErrors = 0;    // CE_ bits since the last ReadStatus
    std::uint32_t FNewErrors = 0; // CE_ bits the event wait has not reported
    DWORD FLastModem = 0;         // event wait only
};

std::optional<OpenFailure> Win32SerialDevice::Open(const std::string& name, std::int32_t inputQueue,
                                                   std::int32_t outputQueue) {
    if (FHandle != INVALID_HANDLE_VALUE)
        return Failure(ERROR_BUSY);
    // Share mode 0: Windows refuses a second opening of the port, by this program or another.
    const HANDLE handle = CreateFileW(PortPath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failure(GetLastError());
    auto giveUp = [&] {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return Failure(code);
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
    // The queue sizes are a recommendation that a driver may refuse.
    if (inputQueue > 0 && outputQueue > 0)
        SetupComm(handle, static_cast<DWORD>(inputQueue), static_cast<DWORD>(outputQueue));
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
        FReceived.clear();
        FCancelled = FArrived = FTxDone = FHungUp = FHangUpReported = false;
        FErrors = FNewErrors = 0;
    }
    FReceiver = std::thread([this] { Receive(); });
    return std::nullopt;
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
std::int32_t Win32SerialDevice::Write(const void* buffer, std::int32_t count, const LineState& wire,
                                      std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto start = Clock::now();
    const auto deadline = start + milliseconds(limitMs);
    const auto wireEnd = start + wire.WireTime(count);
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
std::int32_t Win32SerialDevice::Read(void* buffer, std::int32_t count, std::uint32_t intervalMs,
                                     std::uint32_t limitMs) {
    Use use(*this);
    if (!use || count < 0)
        return -1;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    const milliseconds interval(intervalMs);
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

// Watcher thread. Blocks without a timer unless modem-line changes are watched on a port that
// has modem lines. Bytes are reported as they come: the receiver thread wakes for every arrival
// anyway, so waiting for the rest of a piece would save nothing.
WaitResult Win32SerialDevice::WaitEvents(std::uint32_t monitored, std::uint32_t& happened,
                                         std::uint32_t limitMs, const PieceSource&) {
    happened = 0;
    Use use(*this);
    if (!use)
        return WaitResult::Stopped;
    const auto deadline = Clock::now() + milliseconds(limitMs);
    constexpr std::uint32_t kModemEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;
    std::unique_lock lock(FLock);
    for (;;) {
        if (FCancelled)
            return WaitResult::Stopped;
        std::uint32_t now = 0;
        if (FArrived)
            now |= EV_RXCHAR;
        if (FTxDone)
            now |= EV_TXEMPTY;
        if (FNewErrors & CE_BREAK)
            now |= EV_BREAK;
        if (FNewErrors & ~static_cast<std::uint32_t>(CE_BREAK))
            now |= EV_ERR;
        const bool sampling = FHasModemLines && !FHungUp && (monitored & kModemEvents);
        if (sampling) {
            lock.unlock();
            DWORD modem = 0;
            const bool read = GetCommModemStatus(FHandle, &modem) != 0;
            lock.lock();
            if (read) {
                const DWORD changed = modem ^ FLastModem;
                if (changed & MS_CTS_ON)
                    now |= EV_CTS;
                if (changed & MS_DSR_ON)
                    now |= EV_DSR;
                if (changed & MS_RLSD_ON)
                    now |= EV_RLSD;
                if (changed & modem & MS_RING_ON)
                    now |= EV_RING;
                FLastModem = modem;
            }
        }
        FArrived = FTxDone = false;
        FNewErrors = 0;
        // The port is gone (an adapter pulled out): reported once, as a line error, like the
        // POSIX device's hang-up.
        if (FHungUp && !FHangUpReported) {
            FHangUpReported = true;
            happened = (now | EV_ERR) & monitored;
            return WaitResult::Gone;
        }
        happened = now & monitored;
        if (happened)
            return WaitResult::Events;
        if (Clock::now() >= deadline)
            return WaitResult::TimedOut;
        auto until = deadline;
        if (sampling)
            until = std::min(until, Clock::now() + kLineSamplePeriod);
        FChanged.wait_until(lock, until);
    }
}

// The count of bytes waiting is the receiver's; the errors are those ClearCommError gave it.
bool Win32SerialDevice::ReadStatus(DeviceStatus& status, bool cts) {
    Use use(*this);
    if (!use)
        return false;
    std::unique_lock lock(FLock);
    if (FHungUp)
        return false;
    status = DeviceStatus{};
    status.Errors = std::exchange(FErrors, 0);
    status.InQueue = static_cast<std::uint32_t>(FReceived.size());
    const bool modemLines = FHasModemLines;
    lock.unlock();
    DWORD modem = 0;
    if (cts && modemLines && GetCommModemStatus(FHandle, &modem))
        status.CtsOn = (modem & MS_CTS_ON) != 0;
    return true;
}

// Windows keeps no count of the lines' changes: a change shorter than the event wait's sample
// period may be missed.
bool Win32SerialDevice::ReadModemLines(ModemLines& lines) {
    Use use(*this);
    if (!use)
        return false;
    {
        std::lock_guard lock(FLock);
        if (FHungUp || !FHasModemLines)
            return false;
    }
    DWORD modem = 0;
    if (!GetCommModemStatus(FHandle, &modem))
        return false;
    lines = ModemLines{};
    lines.Cts = (modem & MS_CTS_ON) != 0;
    lines.Dsr = (modem & MS_DSR_ON) != 0;
    lines.Dcd = (modem & MS_RLSD_ON) != 0;
    return true;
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

void Win32SerialDevice::HangUp() {
    if (WaitForSingleObject(FStopReceive.Get(), 0) == WAIT_OBJECT_0)
        return; // Close ended the read
    std::lock_guard lock(FLock);
    FHungUp = true;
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
            if (GetLastError() != ERROR_IO_PENDING)
                return HangUp();
            const HANDLE waits[2] = {ready.Get(), FStopReceive.Get()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(FHandle, &overlapped);
                GetOverlappedResult(FHandle, &overlapped, &got, TRUE);
                return Deliver(chunk.data(), got, 0);
            }
        }
        if (!GetOverlappedResult(FHandle, &overlapped, &got, TRUE))
            return HangUp();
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
                return HangUp();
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
        FCancelled = true;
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

// Windows keeps no lock files: its open refuses a port in use, so nothing is left to warn of.
void SetOpenWarnings(std::function<void(const std::string&)>) {}

} // namespace serial
